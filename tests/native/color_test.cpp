/*
 * Checks the conversion of NV12 pictures to BGRA against a slow, plain version of the same
 * formula. A Layout describes the visible part of a frame, neededBytes sizes the input so that it
 * ends where the last needed byte ends, and both converters then run on the same picture and must
 * agree byte for byte. Random planes cover odd offsets and sizes, and one exhaustive test covers
 * the full range of colour values. The last test checks that layouts reaching outside the buffer
 * are refused and leave the output untouched.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#include "session/color.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The conversion one pixel at a time, as plainly as it can be written.
Bytes reference(const vn::Nv12Picture& p, vn::YuvMatrix m) {
    Bytes out(std::size_t(p.width) * p.height * 4);
    const bool bt709 = m == vn::YuvMatrix::bt709;
    auto clamp = [](int v) { return std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            // Position in the whole frame. Chroma must be looked up from here, not from x and y,
            // or an odd left or top would pick the wrong pair.
            const std::size_t sy = std::size_t(p.top + y), sx = std::size_t(p.left + x);
            const int Y = p.data[sy * p.stride + sx];
            // Chroma rows start after frameHeight luma rows, one for every two of them. Clearing
            // the low bit finds the U byte of the pair: columns 4 and 5 both read U at 4 and V at
            // 5.
            const std::size_t uv = (std::size_t(p.frameHeight) + sy / 2) * p.stride + (sx & ~std::size_t(1));
            // Fixed point with 8 fraction bits; the 128 added before each shift rounds to nearest.
            // With neutral chroma, luma 235 gives 298 * 219 + 128 = 65390, and shifted by 8 that
            // is 255.
            const int C = 298 * (Y - 16), D = p.data[uv] - 128, E = p.data[uv + 1] - 128;
            std::uint8_t* o = &out[(std::size_t(y) * p.width + x) * 4];
            if (bt709) {
                o[0] = clamp((C + 541 * D + 128) >> 8);
                o[1] = clamp((C - 55 * D - 136 * E + 128) >> 8);
                o[2] = clamp((C + 459 * E + 128) >> 8);
            } else {
                o[0] = clamp((C + 516 * D + 128) >> 8);
                o[1] = clamp((C - 100 * D - 208 * E + 128) >> 8);
                o[2] = clamp((C + 409 * E + 128) >> 8);
            }
            o[3] = 255;
        }
    }
    return out;
}

// The output has exactly four bytes per visible pixel, so a write past the picture leaves the
// allocation.
Bytes convert(const vn::Nv12Picture& p, vn::YuvMatrix m) {
    Bytes out(std::size_t(p.width) * p.height * 4);
    vn::nv12ToBgra(p, m, out.data());
    return out;
}

// Same order as the layout fields of Nv12Picture; the tables below fill it by position.
struct Layout {
    int stride, frameHeight, left, top, width, height;
};

// Exactly the bytes a picture needs, so that the sanitizer sees any read beyond them.
std::size_t neededBytes(const Layout& l) {
    const std::size_t lastPixel = std::size_t(l.left + l.width - 1);
    // The last chroma row in use, plus the bytes up to the V of the last pixel's pair. For stride
    // 34, height 9 and width 33 this is 13 * 34 + 34 = 476, more than the 459 that the usual 3/2
    // rule gives.
    const std::size_t chroma = (std::size_t(l.frameHeight) + (l.top + l.height - 1) / 2) * l.stride + (lastPixel | 1) + 1;
    return std::max(std::size_t(l.stride) * l.frameHeight * 3 / 2, chroma);
}

// Only points into data, so data must outlive the returned picture.
vn::Nv12Picture picture(const Bytes& data, const Layout& l) {
    return {data.data(), data.size(), l.stride, l.frameHeight, l.left, l.top, l.width, l.height};
}

const vn::YuvMatrix kMatrices[] = {vn::YuvMatrix::bt601, vn::YuvMatrix::bt709};

TEST(Nv12ToBgra, BlackAndWhiteWithBothMatrices) {
    const Layout l{32, 4, 0, 0, 32, 4};
    for (vn::YuvMatrix m : kMatrices) {
        for (auto [luma, level] : {std::pair{16, 0}, std::pair{235, 255}}) {
            SCOPED_TRACE(luma);
            // Chroma 128 is neutral: the colour terms vanish and both matrices must give the same
            // grey.
            Bytes data(neededBytes(l), 128);
            std::fill(data.begin(), data.begin() + 32 * 4, std::uint8_t(luma));
            const Bytes out = convert(picture(data, l), m);
            for (std::size_t i = 0; i < out.size(); i += 4) {
                ASSERT_EQ(out[i], level);
                ASSERT_EQ(out[i + 1], level);
                ASSERT_EQ(out[i + 2], level);
                ASSERT_EQ(out[i + 3], 255);
            }
        }
    }
}

TEST(Nv12ToBgra, DefaultMatrixFromTheVisibleWidth) {
    EXPECT_EQ(vn::defaultMatrix(1), vn::YuvMatrix::bt601);
    EXPECT_EQ(vn::defaultMatrix(1279), vn::YuvMatrix::bt601);
    EXPECT_EQ(vn::defaultMatrix(1280), vn::YuvMatrix::bt709);
    EXPECT_EQ(vn::defaultMatrix(1920), vn::YuvMatrix::bt709);
    // The two really differ on a coloured pixel.
    const Layout l{2, 2, 0, 0, 2, 2};
    // Four luma bytes, then one U and V pair. By the reference formula green is 0 with bt601 and
    // 24 with bt709, while blue and red clamp to the same values in both.
    const Bytes data = {81, 81, 81, 81, 90, 240};
    EXPECT_NE(convert(picture(data, l), vn::YuvMatrix::bt601), convert(picture(data, l), vn::YuvMatrix::bt709));
}

TEST(Nv12ToBgra, EqualsThePlainFormulaOnRandomPlanes) {
    // The odd left values begin on the second pixel of a chroma pair, whose U byte lies outside
    // the visible part. The last layouts have real frame sizes.
    const Layout layouts[] = {
        {64, 16, 0, 0, 64, 16},     {70, 33, 3, 5, 61, 27},   {48, 20, 1, 1, 17, 18},  {40, 10, 1, 0, 1, 1},
        {34, 9, 0, 0, 33, 9},       {96, 40, 15, 7, 80, 33},  {64, 8, 31, 3, 33, 5},   {18, 2, 1, 1, 16, 1},
        {1920, 1088, 0, 0, 1920, 1080}, {1312, 738, 17, 3, 1279, 731},
    };
    // A fixed seed gives the same planes on each run, so a failure can be repeated.
    std::mt19937 rng(1234);
    for (const Layout& l : layouts) {
        SCOPED_TRACE(::testing::Message() << l.stride << "x" << l.frameHeight << " at " << l.left << "," << l.top << " "
                                          << l.width << "x" << l.height);
        Bytes data(neededBytes(l));
        for (auto& b : data) b = std::uint8_t(rng());
        const vn::Nv12Picture p = picture(data, l);
        // Checked first because nv12ToBgra writes nothing for a layout it refuses.
        ASSERT_TRUE(vn::nv12LayoutValid(p));
        for (vn::YuvMatrix m : kMatrices) EXPECT_EQ(convert(p, m), reference(p, m));
    }
}

TEST(Nv12ToBgra, EqualsThePlainFormulaForEveryYuvTriple) {
    // 256 chroma pairs a row give every U with one V per chroma row; 64 pictures run the
    // luma through all 256 values, 4 per pair.
    const Layout l{512, 512, 0, 0, 512, 512};
    Bytes data(neededBytes(l));
    for (int row = 0; row < 256; ++row)
        for (int k = 0; k < 256; ++k) {
            // U follows the column and V the row, so the 256 by 256 pairs cover each combination
            // once.
            data[std::size_t(512 + row) * 512 + 2 * k] = std::uint8_t(k);
            data[std::size_t(512 + row) * 512 + 2 * k + 1] = std::uint8_t(row);
        }
    for (int q = 0; q < 64; ++q) {
        // The four pixels sharing a pair get 4q to 4q + 3; the last picture, q = 63, reaches 252
        // to 255.
        for (int row = 0; row < 512; ++row)
            for (int x = 0; x < 512; ++x) data[std::size_t(row) * 512 + x] = std::uint8_t(4 * q + (row & 1) * 2 + (x & 1));
        for (vn::YuvMatrix m : kMatrices) ASSERT_EQ(convert(picture(data, l), m), reference(picture(data, l), m)) << q;
    }
}

TEST(Nv12LayoutValid, RejectsLayoutsThatReadOutsideTheBuffer) {
    // Larger than the lengths claimed in the table, which are what the check must judge by.
    const Bytes buffer(1 << 16);
    struct Case {
        const char* name;
        Layout layout;
        std::size_t length;
        bool valid;
    };
    // A 64 by 48 frame needs 48 luma and 24 chroma rows, hence 64 * 72. With 33 rows the chroma
    // takes 17, so 50 rows are needed and 33 * 3 / 2 falls short. With stride 63 the last pixel is
    // column 62 and its V would be column 63, past the row, so it is refused although the length
    // would suffice.
    const Case cases[] = {
        {"whole picture", {64, 48, 0, 0, 64, 48}, 64 * 72, true},
        {"visible part inside", {64, 48, 8, 2, 56, 46}, 64 * 72, true},
        {"one byte short", {64, 48, 0, 0, 64, 48}, 64 * 72 - 1, false},
        {"stride covers the width but not left + width", {64, 48, 2, 0, 64, 48}, 64 * 72, false},
        {"rows below the picture", {64, 48, 0, 1, 64, 48}, 64 * 72, false},
        {"odd height: the last chroma row is not there", {64, 33, 0, 0, 64, 33}, 64 * 33 * 3 / 2, false},
        {"odd height with its last chroma row", {64, 33, 0, 0, 64, 33}, 64 * 50, true},
        {"odd stride: the last V byte leaves the row", {63, 2, 0, 0, 63, 2}, 63 * 4, false},
        {"odd stride, even right edge", {63, 2, 0, 0, 62, 2}, 63 * 3, true},
        {"negative left", {64, 48, -1, 0, 32, 48}, 64 * 72, false},
        {"negative top", {64, 48, 0, -2, 64, 40}, 64 * 72, false},
        {"negative width", {64, 48, 0, 0, -64, 48}, 64 * 72, false},
        {"negative stride", {-64, 48, 0, 0, 0, 48}, 64 * 72, false},
        {"negative frame height", {64, -48, 0, 0, 64, 1}, 64 * 72, false},
        {"empty", {64, 48, 0, 0, 0, 48}, 64 * 72, false},
        {"products beyond 32 bits", {65536, 65536, 0, 0, 16, 16}, 4096, false},
        {"products beyond 63 bits", {INT_MAX, INT_MAX, 0, 0, 1, 1}, buffer.size(), false},
        {"sums beyond 31 bits", {64, 48, INT_MAX, 0, 64, 48}, 64 * 72, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Layout& l = c.layout;
        const vn::Nv12Picture p{buffer.data(), c.length, l.stride, l.frameHeight, l.left, l.top, l.width, l.height};
        EXPECT_EQ(vn::nv12LayoutValid(p), c.valid);
        if (!c.valid) {
            // A marker pattern: if a refused layout wrote even one differing byte, the comparison
            // would show it.
            Bytes out(64, 0xEE);
            vn::nv12ToBgra(p, vn::YuvMatrix::bt601, out.data());
            EXPECT_EQ(out, Bytes(64, 0xEE));
        }
    }
    // Length and layout are those of the first valid row, so only the null pointer can cause the
    // refusal.
    const vn::Nv12Picture none{nullptr, 64 * 72, 64, 48, 0, 0, 64, 48};
    EXPECT_FALSE(vn::nv12LayoutValid(none));
}

} // namespace
