/*
 * Pins the arithmetic on BGRA frames, and the report text made from it, to hand-worked values.
 * Sums, means and differences run over three colour bytes per pixel, so a wrong divisor or a
 * counted fourth byte shows as a wrong number.
 */
#include <gtest/gtest.h>

#include <vector>

#include "app/camera_check.h"

namespace {

// Pixels given as B, G, R, A.
std::vector<std::uint8_t> pixels(std::initializer_list<std::uint8_t> bytes) { return bytes; }

TEST(CameraCheck, MeansCountColourBytesOnlyNeverTheFourth) {
    EXPECT_EQ(vn::colourSum(pixels({0, 0, 0, 255, 0, 0, 0, 255})), 0u);  // black, opaque
    // 1+2+3+10+20+30 = 66, and 66 over six colour bytes is 11; dividing by all eight bytes would
    // give 8.25.
    EXPECT_EQ(vn::colourSum(pixels({1, 2, 3, 200, 10, 20, 30, 0})), 66u);
    EXPECT_DOUBLE_EQ(vn::meanColour(pixels({1, 2, 3, 200, 10, 20, 30, 0})), 11.0);
    // A whole white frame does not overflow.
    const std::vector<std::uint8_t> white(1280 * 720 * 4, 255);
    EXPECT_EQ(vn::colourSum(white), 1280ull * 720 * 3 * 255);
    EXPECT_DOUBLE_EQ(vn::meanColour(white), 255.0);
}

TEST(CameraCheck, DifferenceComparesColoursOfPicturesOfOneSize) {
    struct Case {
        std::vector<std::uint8_t> a, b;
        double difference;
    };
    // Second row: (3+3+0)/3 = 2, where signed differences would cancel to 0. Third row: 3*255/6 =
    // 127.5. Empty pictures have nothing to average and get the same 255 as a size mismatch.
    const std::vector<Case> cases = {
        {pixels({10, 20, 30, 0}), pixels({10, 20, 30, 255}), 0.0},    // alpha ignored
        {pixels({10, 20, 30, 0}), pixels({13, 17, 30, 0}), 2.0},      // absolute, both ways
        {pixels({0, 0, 0, 0, 255, 255, 255, 0}), pixels({0, 0, 0, 0, 0, 0, 0, 0}), 127.5},
        {pixels({1, 2, 3, 4}), pixels({1, 2, 3, 4, 5, 6, 7, 8}), 255.0},  // sizes differ: nothing alike
        {{}, {}, 255.0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(vn::meanDifference(c.a, c.b), c.difference);
}

TEST(CameraCheck, CapturedFramesBecomeOpaque) {
    auto p = pixels({1, 2, 3, 0, 4, 5, 6, 77});
    vn::makeOpaque(p);
    EXPECT_EQ(p, pixels({1, 2, 3, 255, 4, 5, 6, 255}));
}

TEST(CameraCheck, ReportLinesUseTheDefaultNumberFormat) {
    // Numbers keep six significant digits, and large ones switch to an exponent.
    EXPECT_EQ(vn::capturedLine(0.0), "Captured 1280x720 mean RGB=0");
    EXPECT_EQ(vn::capturedLine(95.123456789), "Captured 1280x720 mean RGB=95.1235");
    EXPECT_EQ(vn::capturedLine(1234567.0), "Captured 1280x720 mean RGB=1.23457e+06");
    EXPECT_EQ(vn::differenceLine(0.25), "Difference from the pushed picture=0.25");
}

} // namespace
