// The camera check end to end under Wine: the stand-in mfsensorgroup.dll makes the camera,
// the stand-in mf.dll enumerates it and activates the real Vantelle.Camera.dll media
// source in this process, which reads the mailbox that vn::VirtualCamera writes.
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <cstring>
#include <fstream>

#include "app/camera_check.h"
#include "app/camera_test.h"
#include "camera/camera_support.h"
#include "link/helpers.h"
#include "session/camera_fit.h"
#include "session/media.h"
#include "session/media_support.h"
#include "support/test_support.h"

namespace {

// A report that is missing or cannot be opened gives an empty list, which is why tests assert that
// the list is not empty before they call back().
std::vector<std::string> lines(const std::filesystem::path& report) {
    std::vector<std::string> out;
    std::ifstream in(report);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::filesystem::path clip(const wchar_t* name) { return vt::dataFolder() / L"media" / name; }
std::filesystem::path cameraData(const wchar_t* name) { return vt::dataFolder("VN_CAMERA_DATA") / name; }

// The real media source, copied beside the tests by the build.
bool realSource() { return vt::readAll(vt::shippedSource()).rfind("MZ", 0) == 0; }

// The last picture of a clip, fitted as the camera shows it.
std::vector<std::uint8_t> fittedLastPicture(const std::filesystem::path& ts) {
    // This expected picture is made apart from the check under test: every video unit is decoded,
    // not just the first, so the snapshot holds the clip's last picture.
    vn::Media media(20);
    vn::TsDemuxer demuxer;
    demuxer.onVideo = [&media](const std::vector<std::uint8_t>& p, std::int64_t t) { media.decode(p, t); };
    const std::string bytes = vt::readAll(ts);
    demuxer.push(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    // The order matters: the demultiplexer hands over what it still holds before the media is told
    // that the stream ended, and the snapshot comes after both.
    demuxer.flush();
    media.endOfStream();
    const vn::Frame last = media.snapshot();
    std::vector<std::uint8_t> out(vn::cameraPictureBytes, 0);
    vn::CameraFit().draw(out.data(), last.pixels.data(), last.width, last.height);
    return out;
}

// Gives each test a redirected application data folder, a registered source, a cleared record and
// an empty report folder. The tests then judge a run by its exit code, its report lines, the PNG
// beside the report and the mailboxes left in appData.
class CameraCheck : public ::testing::Test {
protected:
    void SetUp() override {
        appData = vt::redirectAppData(L"camera-check");
        // Wine does not keep a file's access list: the source's stand-in query is told it.
        variables.push_back(std::make_unique<vt::ScopedVariable>(L"VT_MAILBOX_SDDL", L"D:P(A;;GA;;;OW)(A;;GR;;;LS)(A;;GA;;;SY)"));
        vt::installSensorGroup();
        vt::registerSource(vt::shippedSource());
        vt::useSetup(L"publisher");
        // wasRecorded looks into this record, so entries of an earlier test must not stay in it.
        vt::clearRecord();
        // A fresh folder also means no PNG from an earlier test, which the checks for a missing
        // file rely on.
        report = vt::freshFolder(L"camera-check") / L"report.txt";
    }
    // Runs even when an ASSERT ended the test body early, so the setup and the registration do not
    // reach the next test.
    void TearDown() override {
        vt::useSetup(nullptr);
        vt::unregisterSource();
    }
    int run(const std::filesystem::path& input) { return vn::cameraTest(input, report); }
    // The suffix is appended and does not replace the extension: report.txt gives report.txt.png.
    std::filesystem::path png() const { return std::filesystem::path(report.native() + L".png"); }

    std::filesystem::path appData, report;
    // Held by the fixture and not by SetUp, so the variable stays set through the test body and
    // TearDown.
    std::vector<std::unique_ptr<vt::ScopedVariable>> variables;
};

TEST_F(CameraCheck, FailsWithItsOwnLineAtEachStepBeforeAFrameIsRead) {
    struct Case {
        const char* what;
        std::filesystem::path input;
        std::vector<std::pair<const wchar_t*, std::wstring>> environment;
        bool sensorGroup;
        std::vector<std::string> report;
    };
    // The expected lines show how far a run got: without the camera function it stops before
    // "Virtual camera started", with the camera hidden just after that line, and with a silent
    // camera after "Capture source activated".
    const std::vector<Case> cases = {
        {"no picture in the input", vt::dataFolder() / L"random-65536.bin", {}, true,
         {"FAIL: No decoded camera test frame"}},
        {"no virtual camera function", clip(L"bars.ts"), {}, false, {"FAIL: Virtual cameras require Windows 11."}},
        {"camera not listed", clip(L"bars.ts"), {{L"VN_STANDIN_HIDE_CAMERAS", L"1"}}, true,
         {"Virtual camera started", "FAIL: Virtual camera not enumerated"}},
        {"only another camera",
         clip(L"bars.ts"),
         {{L"VN_STANDIN_HIDE_CAMERAS", L"1"}, {L"VN_STANDIN_EXTRA_DEVICES", L"webcam"}},
         true,
         {"Virtual camera started", "FAIL: Virtual camera not enumerated"}},
        {"two cameras of that name", clip(L"bars.ts"), {{L"VN_STANDIN_EXTRA_DEVICES", L"twin"}}, true,
         {"Virtual camera started",
          "FAIL: More than one camera is named \"Vantelle Camera\": turn the other Vantelle camera off and retry"}},
        {"a camera that never delivers",
         clip(L"bars.ts"),
         {{L"VN_STANDIN_HIDE_CAMERAS", L"1"}, {L"VN_STANDIN_EXTRA_DEVICES", L"silent"}},
         true,
         {"Virtual camera started", "Capture source activated",
          "FAIL: Virtual camera delivered no frame within 10 seconds"}},
        {"a camera that sends frames of another size",
         clip(L"bars.ts"),
         {{L"VN_STANDIN_HIDE_CAMERAS", L"1"}, {L"VN_STANDIN_EXTRA_DEVICES", L"small"}},
         true,
         {"Virtual camera started", "Capture source activated", "FAIL: Unexpected captured frame size"}},
    };
    for (const Case& c : cases) {
        // Chosen anew for each case, since the case before may have removed the library.
        c.sensorGroup ? vt::installSensorGroup() : vt::removeSensorGroup();
        // Declared inside the loop so that one case's variables end before the next case begins.
        std::vector<std::unique_ptr<vt::ScopedVariable>> scoped;
        for (const auto& [name, value] : c.environment) scoped.push_back(std::make_unique<vt::ScopedVariable>(name, value));
        vt::clearRecord();
        EXPECT_EQ(run(c.input), 1) << c.what;
        // The whole report is compared, so a surplus line fails too. The cases share one report
        // path, so this also shows that a run does not append to the previous report.
        EXPECT_EQ(lines(report), c.report) << c.what;
        EXPECT_FALSE(std::filesystem::exists(png())) << c.what;
        EXPECT_TRUE(vt::mailboxesIn(appData).empty()) << c.what;   // the camera was stopped
        // With two cameras of the same name the check has to give up, not pick one of them.
        EXPECT_FALSE(vt::wasRecorded("Activate Vantelle Camera (2)")) << c.what;
    }
    vt::installSensorGroup();
}

TEST_F(CameraCheck, PassesWhenTheCameraShowsThePushedPictureAndSavesItOpaque) {
    ASSERT_TRUE(realSource()) << "no Vantelle.Camera.dll beside the tests";
    EXPECT_EQ(run(clip(L"bars.ts")), 0);
    const auto got = lines(report);
    // Fatal, because the five entries are indexed below.
    ASSERT_EQ(got.size(), 5u) << vt::readAll(report);
    EXPECT_EQ(got[0], "Virtual camera started");
    EXPECT_EQ(got[1], "Capture source activated");
    // Only the beginning is compared, because the figures that follow depend on the decoded
    // picture.
    EXPECT_EQ(got[2].rfind("Captured 1280x720 mean RGB=", 0), 0u);
    EXPECT_EQ(got[3].rfind("Difference from the pushed picture=", 0), 0u);
    EXPECT_EQ(got[4], "PASS");
    EXPECT_TRUE(vt::wasRecorded("Activate Vantelle Camera"));

    const vt::DecodedPng shot = vt::readPng(png());
    ASSERT_EQ(shot.width, 1280);
    ASSERT_EQ(shot.height, 720);
    bool opaque = true;
    // Pixels are four bytes with alpha last, so the alpha bytes are at 3, 7, 11 and so on.
    for (std::size_t i = 3; i < shot.pixels.size(); i += 4) opaque = opaque && shot.pixels[i] == 255;
    EXPECT_TRUE(opaque);
    // Compares the saved file itself with a separately fitted picture, so the test does not depend
    // on the difference that the report states.
    EXPECT_LE(vn::meanDifference(shot.pixels, fittedLastPicture(clip(L"bars.ts"))), vn::cameraCheckTolerance);
    EXPECT_TRUE(vt::mailboxesIn(appData).empty());
}

TEST_F(CameraCheck, FailsOnABlackPictureAndOnAPictureThatIsNotThePushedOne) {
    ASSERT_TRUE(realSource()) << "no Vantelle.Camera.dll beside the tests";
    EXPECT_EQ(run(cameraData(L"black.ts")), 1);
    EXPECT_EQ(lines(report), (std::vector<std::string>{"Virtual camera started", "Capture source activated",
                                                       "Captured 1280x720 mean RGB=0",
                                                       "FAIL: Camera delivered black instead of the decoded fixture"}));
    // The PNG is written before the verdict, so a failed comparison still leaves the captured
    // picture to look at.
    EXPECT_TRUE(std::filesystem::exists(png()));

    // The source reads a mailbox of its own that shows grey: a placeholder, not the picture.
    const std::filesystem::path decoy = appData / (L"camera-" + vn::toWide(vn::newGuid()) + L".frames");
    {
        // The same access list that SetUp puts into VT_MAILBOX_SDDL.
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;GA;;;OW)(A;;GR;;;LS)(A;;GA;;;SY)",
                                                                          SDDL_REVISION_1, &descriptor, nullptr));
        SECURITY_ATTRIBUTES security{sizeof security, descriptor, FALSE};
        HANDLE f = CreateFileW(decoy.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               &security, CREATE_NEW, 0, nullptr);
        // The descriptor is needed only while the file is created, and freeing it before the
        // assertion avoids a leak when that fails.
        LocalFree(descriptor);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        // 1280 x 720 x 4 = 3686400 picture bytes after a 16-byte header. The fill covers the
        // header as well, so both of its 8-byte halves are overwritten below.
        std::vector<std::uint8_t> bytes(3686416, 128);
        const std::uint64_t tick = GetTickCount64();
        std::memcpy(bytes.data(), &tick, 8);
        std::memset(bytes.data() + 8, 0, 8);
        DWORD written = 0;
        WriteFile(f, bytes.data(), DWORD(bytes.size()), &written, nullptr);
        CloseHandle(f);
    }
    // Set only now, so the black clip above ran through the camera's own mailbox.
    vt::ScopedVariable mailbox(L"VN_STANDIN_CAMERA_MAILBOX", decoy.wstring());
    EXPECT_EQ(run(clip(L"bars.ts")), 1);
    const auto got = lines(report);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), "FAIL: Camera delivered another picture than the decoded fixture") << vt::readAll(report);
}

// RGB32 leaves the fourth byte to the source: the PNG is opaque even where it sends 0.
TEST_F(CameraCheck, SavesThePngOpaqueFromASourceThatSendsNoAlpha) {
    // With the usual camera hidden, the extra device is the one that gets captured.
    vt::ScopedVariable hide(L"VN_STANDIN_HIDE_CAMERAS", L"1");
    vt::ScopedVariable extra(L"VN_STANDIN_EXTRA_DEVICES", L"clear");
    // The run has to fail, as this device does not show the clip. What matters here is the PNG,
    // which is saved all the same.
    EXPECT_EQ(run(clip(L"bars.ts")), 1);
    const auto got = lines(report);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), "FAIL: Camera delivered another picture than the decoded fixture");
    const vt::DecodedPng shot = vt::readPng(png());
    ASSERT_EQ(shot.pixels.size(), 1280u * 720 * 4);
    std::size_t transparent = 0;
    // Adds 1 for each pixel that is not opaque, so a failure tells how many there are.
    for (std::size_t i = 3; i < shot.pixels.size(); i += 4) transparent += shot.pixels[i] != 255;
    EXPECT_EQ(transparent, 0u);
    EXPECT_EQ(shot.pixels[0], 60);   // the colour itself is kept
}

// Runs the check through the program's command line in a process of its own, once to a pass and
// once to a failure, and expects the exit code to agree with the last report line.
TEST_F(CameraCheck, RunsAsTheCameraTestModeWithItsExitCode) {
    struct Case {
        const wchar_t* hide;
        DWORD exitCode;
        const char* last;
    };
    for (const Case& c : {Case{L"", 0, "PASS"}, Case{L"1", 1, "FAIL: Virtual camera not enumerated"}}) {
        // Set before the program starts, because the child process takes its environment at that
        // moment.
        vt::ScopedVariable hide(L"VN_STANDIN_HIDE_CAMERAS", c.hide);
        const vt::Run result =
            vt::runProgram(L"vantelle-host.exe", {L"--camera-test", clip(L"bars.ts").wstring(), report.wstring()}, 120000);
        const auto got = lines(report);
        ASSERT_FALSE(got.empty()) << result.output;
        EXPECT_EQ(result.exitCode, c.exitCode) << c.last;
        EXPECT_EQ(got.back(), c.last);
    }
    // The check reports for itself: nothing reaches last-error.txt.
    EXPECT_FALSE(std::filesystem::exists(appData / L"last-error.txt"));
}

} // namespace
