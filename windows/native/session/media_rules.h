#pragma once
// The arithmetic of decoding and recording that needs no Windows header.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace vn {

// True when some position holds 00 00 01, a NAL header whose type is 5 (an IDR slice) and
// at least one byte more.
bool containsIdrSlice(const std::uint8_t* data, std::size_t size);

// 100-ns length of one video sample at fps frames per second.
std::int64_t videoSampleDuration(int fps);

// 100-ns length of one AAC frame (1024 samples).
std::int64_t aacFrameDuration(int sampleRate);

// Bits per second asked of the recording's encoder: a fifth of the pixel rate, at least
// 4,000,000 (unsigned 32-bit arithmetic).
std::uint32_t recordingBitrate(int width, int height, int fps);

// The 14 bytes of the AAC track's user data: the rest of HEAACWAVEINFO (raw payload,
// profile and level 0x29), then the two bytes of an AAC LC AudioSpecificConfig.
std::array<std::uint8_t, 14> aacUserData(int frequencyIndex, int channels);

// Recording time of a picture: relative to the recording's first picture, and always
// after the previous one (lastTime -1 for none).
std::int64_t recordingVideoTime(std::int64_t pictureTime, std::int64_t origin, std::int64_t lastTime);

// Recording time of an AAC frame, or nothing when it must be dropped: before the first
// picture (origin -1 for none), before the first picture's time, or not after the last
// frame written (lastTime -1 for none).
std::optional<std::int64_t> recordingAudioTime(std::int64_t packetTime, std::int64_t origin, std::int64_t lastTime);

} // namespace vn
