#include <gtest/gtest.h>

#include <vector>

#include "session/media_rules.h"

namespace {

struct IdrCase {
    std::vector<std::uint8_t> unit;
    bool idr;
};

TEST(MediaRules, FindsAnIdrSliceOnlyWithAByteAfterItsHeader) {
    const std::vector<IdrCase> cases = {
        {{0, 0, 1, 0x65, 0x88}, true},           // three-byte start code
        {{0, 0, 0, 1, 0x65, 0x88}, true},        // four-byte start code holds the three-byte one
        {{0, 0, 1, 0x25, 0x00}, true},           // only the low five bits name the type
        {{0, 0, 1, 0x65}, false},                // four bytes: never
        {{0, 0, 0, 1, 0x65}, false},             // the header is the last byte
        {{0, 0, 1, 0x41, 0x9a, 0, 0, 1, 0x09, 0xf0}, false},  // P slice and delimiter
        {{0, 0, 1, 0x09, 0xf0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x65, 0xb8}, true},  // after other units
        {{0, 1, 0x65, 0x88, 0x00}, false},       // no start code
        {{}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(vn::containsIdrSlice(c.unit.data(), c.unit.size()), c.idr) << c.unit.size();
}

TEST(MediaRules, RecordingTimesStartAtZeroAndOnlyGrow) {
    EXPECT_EQ(vn::recordingVideoTime(5'000'000, 5'000'000, -1), 0);
    EXPECT_EQ(vn::recordingVideoTime(5'500'000, 5'000'000, 0), 500'000);
    // A repeated or earlier time is written 100 ns after the previous one.
    EXPECT_EQ(vn::recordingVideoTime(5'500'000, 5'000'000, 500'000), 500'001);
    EXPECT_EQ(vn::recordingVideoTime(5'200'000, 5'000'000, 500'000), 500'001);

    EXPECT_EQ(vn::recordingAudioTime(6'000'000, -1, -1), std::nullopt);  // no picture written yet
    EXPECT_EQ(vn::recordingAudioTime(4'999'999, 5'000'000, -1), std::nullopt);  // before the first picture
    EXPECT_EQ(vn::recordingAudioTime(5'000'000, 5'000'000, -1), std::optional<std::int64_t>(0));
    EXPECT_EQ(vn::recordingAudioTime(5'213'333, 5'000'000, 213'333), std::nullopt);  // same as the last
    EXPECT_EQ(vn::recordingAudioTime(5'426'666, 5'000'000, 213'333), std::optional<std::int64_t>(426'666));
}

TEST(MediaRules, EncoderAndAudioTrackFigures) {
    EXPECT_EQ(vn::recordingBitrate(1920, 1080, 30), 12'441'600u);
    EXPECT_EQ(vn::recordingBitrate(1280, 720, 20), 4'000'000u);
    EXPECT_EQ(vn::videoSampleDuration(20), 500'000);
    EXPECT_EQ(vn::aacFrameDuration(48000), 213'333);
    EXPECT_EQ(vn::aacFrameDuration(24000), 426'666);
    const std::array<std::uint8_t, 14> stereo48k{0, 0, 0x29, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x11, 0x90};
    const std::array<std::uint8_t, 14> mono24k{0, 0, 0x29, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x13, 0x08};
    EXPECT_EQ(vn::aacUserData(3, 2), stereo48k);
    EXPECT_EQ(vn::aacUserData(6, 1), mono24k);
}

} // namespace
