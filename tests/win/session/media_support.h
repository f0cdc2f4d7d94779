#pragma once
// Fixture streams of the media tests (made by make-media-fixtures.sh) and what the tests
// compare with them.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "session/frame.h"
#include "session/ts_demuxer.h"

namespace vt {

struct Clip {
    std::string name;
    std::filesystem::path ts;
    int frames = 0, audio = 0, width = 0, height = 0, band = 0;  // ffmpeg's figures
    std::vector<std::uint8_t> reference;  // BGRA of the last picture: first and last band rows
};

Clip loadClip(const std::string& name);

struct Demuxed {
    std::vector<std::pair<std::vector<std::uint8_t>, std::int64_t>> video;  // access units and times
    std::vector<vn::AudioPacket> audio;
};

Demuxed demuxClip(const Clip& clip);

// Largest difference of one colour channel between the picture and the clip's reference
// (alpha must be 255); -1 when the sizes differ.
int worstDifference(const vn::Frame& frame, const Clip& clip);

// Folder shared with the checks that run on the Linux side after this program.
std::filesystem::path linuxCheckFolder();

// The PNG file's pixels as WIC decodes them to 32-bit BGRA, and its own pixel format.
struct DecodedPng {
    int width = 0, height = 0;
    bool bgraWithAlpha = false;
    std::vector<std::uint8_t> pixels;
};
DecodedPng readPng(const std::filesystem::path& path);

} // namespace vt
