#pragma once
// One decoded picture. No Windows header.
#include <cstdint>
#include <vector>

namespace vn {

struct Frame {
    int width = 0;            // visible pixels per row
    int height = 0;           // visible rows
    std::int64_t time = 0;    // 100-ns units; 0 when the decoder gave none
    // Rows top-down, B, G, R, A per pixel, stride width * 4, alpha 255; empty: no picture.
    std::vector<std::uint8_t> pixels;
};

} // namespace vn
