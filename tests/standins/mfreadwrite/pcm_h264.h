#pragma once
// A stand-in H.264 "encoder" for tests: every picture becomes one IDR slice of I_PCM
// macroblocks, raw 4:2:0 samples that any decoder reproduces bit for bit. No Windows header.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace standin {

using Bytes = std::vector<std::uint8_t>;

class PcmH264 {
public:
    // Visible size in pixels; odd sizes are padded by repeating the last row or column.
    PcmH264(int width, int height);

    // Sequence and picture parameter sets as NAL units (header byte included, no start code).
    const Bytes& sps() const { return sps_; }
    const Bytes& pps() const { return pps_; }

    // One picture of 32-bit B, G, R, X pixels; rowStep is the byte distance between rows
    // (negative for bottom-up pictures, first pointing at the top row). Returns one NAL
    // unit (an IDR slice, BT.601 limited range), with no start code or length prefix.
    Bytes encode(const std::uint8_t* topRow, std::ptrdiff_t rowStep);

private:
    int width_, height_, mbWidth_, mbHeight_;
    Bytes sps_, pps_;
    unsigned idrId_ = 0;
};

// Adds the emulation-prevention bytes that a NAL unit payload needs.
Bytes escapeNal(const Bytes& rbsp);

} // namespace standin
