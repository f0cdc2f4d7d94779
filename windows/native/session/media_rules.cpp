/*
 * Pure calculations for the decoder and the recorder: finding an IDR slice, sample lengths,
 * bitrate, AAC track data and recording times. Nothing here keeps state; the caller passes in the
 * origin and the last time written, and stores the new one.
 */
#include "session/media_rules.h"

#include <algorithm>

namespace vn {

bool containsIdrSlice(const std::uint8_t* data, std::size_t size) {
    if (size <= 4) return false;
    // A four-byte start code matches from its second zero. The mask keeps the low five bits, so a
    // header of 0x65 gives 5.
    for (std::size_t i = 0; i + 4 < size; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (data[i + 3] & 0x1f) == 5) return true;
    return false;
}

std::int64_t videoSampleDuration(int fps) { return 10'000'000 / fps; }

std::int64_t aacFrameDuration(int sampleRate) { return 10'240'000'000LL / sampleRate; }

std::uint32_t recordingBitrate(int width, int height, int fps) {
    // 1280 x 720 at 30 gives 5,529,600; 640 x 480 at 30 gives 1,843,200 and is raised to the
    // minimum.
    const std::uint32_t wanted =
        static_cast<std::uint32_t>(width) * static_cast<std::uint32_t>(height) * static_cast<std::uint32_t>(fps) / 5;
    return std::max<std::uint32_t>(4'000'000, wanted);
}

std::array<std::uint8_t, 14> aacUserData(int frequencyIndex, int channels) {
    // Index 3 with 2 channels ends in 0x11 0x90: the index's lowest bit moves into the last byte.
    return {0, 0, 0x29, 0, 0, 0, 0, 0, 0, 0, 0, 0,
            static_cast<std::uint8_t>(0x10 | (frequencyIndex >> 1)),
            static_cast<std::uint8_t>(((frequencyIndex & 1) << 7) | (channels << 3))};
}

std::int64_t recordingVideoTime(std::int64_t pictureTime, std::int64_t origin, std::int64_t lastTime) {
    return std::max(pictureTime - origin, lastTime + 1);
}

std::optional<std::int64_t> recordingAudioTime(std::int64_t packetTime, std::int64_t origin, std::int64_t lastTime) {
    if (origin < 0 || packetTime < origin) return std::nullopt;
    const std::int64_t t = packetTime - origin;
    if (t <= lastTime) return std::nullopt;
    return t;
}

} // namespace vn
