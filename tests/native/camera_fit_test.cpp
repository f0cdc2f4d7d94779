/*
 * Checks how a source picture of any shape is scaled into the fixed camera picture. One test pins
 * the target rectangle for chosen sizes; the drawing tests then take that rectangle as given and
 * compare the output pixel by pixel with a plain nearest-neighbour model. Drawing keeps state
 * between calls, so one test reuses a single object over changing sizes. The last test covers the
 * size check on a source buffer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "session/camera_fit.h"

namespace {

using vn::cameraHeight;
using vn::cameraWidth;

// Every pixel distinct, so a wrong source pixel shows.
std::vector<std::uint8_t> numbered(int width, int height, std::uint32_t salt = 0) {
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
    for (std::size_t i = 0; i < pixels.size() / 4; ++i) {
        // Multiplying by an odd constant modulo 2^32 maps different indexes to different values.
        // The salt shifts them from frame to frame, so pixels left from an earlier draw of the
        // same size are noticed. The 1 keeps the first pixel nonzero at salt 0, so a 1x1 source
        // cannot be mistaken for a zero margin.
        const std::uint32_t v = std::uint32_t(i) * 2654435761u + salt + 1;
        std::memcpy(pixels.data() + i * 4, &v, 4);
    }
    return pixels;
}

std::uint32_t at(const std::vector<std::uint8_t>& pixels, std::size_t stride, std::int64_t row, std::int64_t column) {
    std::uint32_t v;
    std::memcpy(&v, pixels.data() + std::size_t(row) * stride + std::size_t(column) * 4, 4);
    return v;
}

// The picture as the nearest-neighbour rule makes it, pixel by pixel, zero outside.
void expectFitted(const std::vector<std::uint8_t>& picture, const std::vector<std::uint8_t>& source, int width,
                  int height) {
    // The rectangle comes from the code under test, so this helper proves only that drawing agrees
    // with it; the fitRect test proves the rectangle itself.
    const vn::FitRect r = vn::fitRect(width, height);
    // Both loops stop after five wrong pixels, since one shifted row would otherwise report a
    // failure for every pixel.
    int wrong = 0;
    for (int y = 0; y < cameraHeight && wrong < 5; ++y)
        for (int x = 0; x < cameraWidth && wrong < 5; ++x) {
            std::uint32_t want = 0;
            // For 640x480 the rectangle starts at column 160 and is 960 wide: x = 160 reads source
            // column 0, and x = 1119 reads 959*640/960 = 639, the last one. Division rounds down,
            // so the index stays inside the source.
            if (y >= r.top && y < r.top + r.height && x >= r.left && x < r.left + r.width)
                want = at(source, std::size_t(width) * 4, std::int64_t(y - r.top) * height / r.height,
                          std::int64_t(x - r.left) * width / r.width);
            const std::uint32_t got = at(picture, cameraWidth * 4, y, x);
            if (got != want) {
                ADD_FAILURE() << width << "x" << height << " at " << x << "," << y << ": " << got << " not " << want;
                ++wrong;
            }
        }
}

TEST(CameraFit, PlacesEachSourceSizeCentredAtItsLargestShape) {
    struct Case {
        int width, height;
        vn::FitRect rect;
    };
    // The side that limits the scale fills its whole length; the other is rounded down and
    // centred, with an odd spare pixel going right or below. 720x1280 gives 720*720/1280 = 405
    // wide and (1280-405)/2 = 437 at the left. For 4000x1 the height 0.32 is raised to 1.
    const std::vector<Case> cases = {
        {1920, 1080, {0, 0, 1280, 720}},
        {1280, 720, {0, 0, 1280, 720}},
        {3840, 2160, {0, 0, 1280, 720}},
        {640, 480, {160, 0, 960, 720}},
        {854, 480, {0, 0, 1280, 719}},   // one zero row at the bottom, none at the top
        {720, 1280, {437, 0, 405, 720}},
        {1, 1, {280, 0, 720, 720}},
        {1, 39, {631, 0, 18, 720}},      // the limiting side is exact, not 719 by rounding
        {4000, 1, {0, 359, 1280, 1}},    // never thinner than one row
        {1, 5000, {639, 0, 1, 720}},
        {333, 777, {486, 0, 308, 720}},
    };
    for (const Case& c : cases) EXPECT_EQ(vn::fitRect(c.width, c.height), c.rect) << c.width << "x" << c.height;
}

TEST(CameraFit, CopiesTheNearestSourcePixelAndLeavesTheMarginsZero) {
    const std::vector<std::pair<int, int>> sizes = {{1920, 1080}, {1280, 720}, {640, 480}, {854, 480},
                                                    {720, 1280}, {1, 1}, {333, 777}, {1919, 1079}, {7, 3}};
    for (const auto& [width, height] : sizes) {
        std::vector<std::uint8_t> picture(vn::cameraPictureBytes, 0xEE);  // stale bytes of someone else
        // A new object for each size makes every draw here a first one, which has to clear the
        // margins itself.
        vn::CameraFit fit;
        const auto source = numbered(width, height);
        fit.draw(picture.data(), source.data(), width, height);
        expectFitted(picture, source, width, height);
    }
}

TEST(CameraFit, ZeroesTheOldPictureWhenTheFitChangesAndRedrawsInPlaceOtherwise) {
    std::vector<std::uint8_t> picture(vn::cameraPictureBytes, 0);
    vn::CameraFit fit;
    // Going from 1920x1080 to 640x480 leaves old pixels in columns 0 to 159 and 1120 to 1279,
    // which must become zero. The repeated 640x480 keeps the rectangle but has new pixels, so
    // skipping the second draw would fail.
    const std::vector<std::pair<int, int>> sequence = {{1920, 1080}, {640, 480}, {640, 480}, {720, 1280},
                                                       {3840, 2160}, {1, 1}, {1920, 1080}};
    std::uint32_t salt = 0;
    for (const auto& [width, height] : sequence) {
        const auto source = numbered(width, height, salt += 77);
        fit.draw(picture.data(), source.data(), width, height);
        expectFitted(picture, source, width, height);
    }
    // After someone else zeroed or wrote the picture, forget makes the next draw whole.
    std::memset(picture.data(), 0x55, picture.size());
    fit.forget();
    const auto source = numbered(640, 480, 9);
    fit.draw(picture.data(), source.data(), 640, 480);
    expectFitted(picture, source, 640, 480);
}

TEST(CameraFit, AcceptsOnlyAPixelBufferOfExactlyItsSize) {
    EXPECT_TRUE(vn::isWholePicture(1920, 1080, 1920u * 1080 * 4));
    EXPECT_FALSE(vn::isWholePicture(1920, 1080, 1920u * 1080 * 4 - 1));
    EXPECT_FALSE(vn::isWholePicture(1920, 1080, 1920u * 1080 * 4 + 4));
    EXPECT_FALSE(vn::isWholePicture(0, 1080, 0));
    // The signs cancel: -2 * -2 * 4 = 16 matches the byte count, so each side must be checked to
    // be positive on its own.
    EXPECT_FALSE(vn::isWholePicture(-2, -2, 16));
    // In int, 65536 x 32768 x 4 wraps to 0: an empty buffer must not pass for it.
    EXPECT_FALSE(vn::isWholePicture(65536, 32768, 0));
    // This size is 2^31 bytes, one more than an int can hold, and is still accepted.
    EXPECT_TRUE(vn::isWholePicture(65536, 8192, std::size_t(65536) * 8192 * 4));
}

} // namespace
