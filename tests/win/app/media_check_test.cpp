// "--media-test IN OUT" through the test host, as a user runs it.
#include <gtest/gtest.h>

#include "link/helpers.h"
#include "session/media_support.h"
#include "support/test_support.h"

namespace {

// Runs the program as a separate process and judges it by its exit code, the text in
// last-error.txt and the files it leaves. The fixture redirects the app data folder before each
// test body, so lastError() reads what that test's own run wrote. Report and screenshot take their
// names from the whole output name: out.mp4 gives out.mp4.txt and out.mp4.png. One test covers a
// full success, a parameterised one covers unusable inputs, and the last makes only the report
// fail.
class MediaCheck : public ::testing::Test {
protected:
    void SetUp() override { appData = vt::redirectAppData(); }
    vt::Run check(const std::filesystem::path& input, const std::filesystem::path& output) {
        return vt::runProgram(L"Vantelle.exe", {L"--media-test", input.wstring(), output.wstring()}, 120000);
    }
    std::string lastError() const { return vt::readAll(appData / L"last-error.txt"); }
    std::filesystem::path appData;
};

// The recording, its screenshot and the report; the files stay for check-recordings.py.
TEST_F(MediaCheck, WritesRecordingScreenshotAndReport) {
    const vt::Clip clip = vt::loadClip("bars");
    const auto out = vt::linuxCheckFolder() / L"check.mp4";
    const auto run = check(clip.ts, out);
    ASSERT_EQ(run.exitCode, 0u) << lastError();
    const auto size = std::filesystem::file_size(out);
    // The size in the report must equal the finished MP4's size on disk, so the file is measured
    // after the program has exited.
    EXPECT_EQ(vt::readAll(vt::linuxCheckFolder() / L"check.mp4.txt"),
              "frames=" + std::to_string(clip.frames) + " audio=" + std::to_string(clip.audio) +
                  " size=" + std::to_string(size) + "\r\n");
    const vt::DecodedPng png = vt::readPng(vt::linuxCheckFolder() / L"check.mp4.png");
    vn::Frame shot{png.width, png.height, 0, png.pixels};
    EXPECT_LE(vt::worstDifference(shot, clip), 3);
}

struct Shortfall {
    const char* clip;       // nullptr: an input file that does not exist
    bool leavesRecording;   // the recording had started: the media's end finished it
};

class MediaCheckFails : public MediaCheck, public ::testing::WithParamInterface<Shortfall> {};

TEST_P(MediaCheckFails, WhenTheStreamGivesTooFewPicturesOrNoAudio) {
    const auto folder = vt::freshFolder(L"media-check");
    const std::filesystem::path input =
        GetParam().clip ? vt::loadClip(GetParam().clip).ts : folder / L"missing.ts";
    const auto out = folder / L"out.mp4";
    const auto run = check(input, out);
    EXPECT_EQ(run.exitCode, 1u);
    // A missing input gives the same message as one that is too short or silent; only the check
    // for the MP4 below differs between the cases.
    EXPECT_EQ(lastError(), "Media test did not decode enough frames/audio");
    EXPECT_EQ(std::filesystem::exists(out), GetParam().leavesRecording);
    EXPECT_FALSE(std::filesystem::exists(folder / L"out.mp4.txt"));
}

// The null clip needs a name of its own, because a std::string cannot be built from a null
// pointer.
INSTANTIATE_TEST_SUITE_P(Streams, MediaCheckFails,
                         ::testing::Values(Shortfall{"noaudio", false}, Shortfall{"short", false},
                                           Shortfall{"fifteen", true}, Shortfall{nullptr, false}),
                         [](const auto& info) { return std::string(info.param.clip ? info.param.clip : "missing"); });

TEST_F(MediaCheck, FailsWhenItsReportCannotBeWritten) {
    const auto folder = vt::freshFolder(L"media-report");
    const auto out = folder / L"out.mp4";
    // A folder that already holds the report's name makes writing the report fail, while the names
    // of the MP4 and the PNG stay free. Both are therefore still expected below.
    std::filesystem::create_directory(folder / L"out.mp4.txt");
    const auto run = check(vt::loadClip("bars").ts, out);
    EXPECT_EQ(run.exitCode, 1u);
    EXPECT_EQ(lastError(), "Could not write the media test report at " + vn::toUtf8((folder / L"out.mp4.txt").wstring()));
    EXPECT_TRUE(std::filesystem::exists(out));
    EXPECT_TRUE(std::filesystem::exists(folder / L"out.mp4.png"));
}

} // namespace
