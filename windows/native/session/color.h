#pragma once
// NV12 to 32-bit BGRA in integer arithmetic. No Windows header.
#include <cstddef>
#include <cstdint>

namespace vn {

enum class YuvMatrix { bt601, bt709 };

// One decoded NV12 picture: frameHeight luma rows of stride bytes, then the interleaved
// U/V plane; the visible area is width x height at left, top.
struct Nv12Picture {
    const std::uint8_t* data;
    std::size_t length;  // bytes readable at data
    int stride;
    int frameHeight;
    int left;
    int top;
    int width;
    int height;
};

// BT.601 below 1280 visible pixels per row, BT.709 from 1280 on.
YuvMatrix defaultMatrix(int visibleWidth);

// True when every byte the conversion reads lies inside the buffer: non-negative values,
// a non-empty visible area inside the luma plane, and the chroma rows it needs present.
bool nv12LayoutValid(const Nv12Picture& p);

// Writes width * height * 4 bytes to out: B, G, R, 255, rows top-down, stride width * 4.
// Writes nothing when the layout is not valid.
void nv12ToBgra(const Nv12Picture& p, YuvMatrix m, std::uint8_t* out);

} // namespace vn
