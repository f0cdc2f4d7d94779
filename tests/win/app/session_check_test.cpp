// "--session-test" through the test host, as a tester runs it, against the stand-in headset.
// Each mode has a ctest entry of its own (they take 10 to 30 s each and run side by side).
#include <winsock2.h>

#include <gtest/gtest.h>

#include <fstream>

#include "link/helpers.h"
#include "support/headset.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

struct Mode {
    const char* name;
    const wchar_t* host;
    bool recordingOnly;
    const wchar_t* rtmpTarget = nullptr;  // the publisher only retries when nobody listens
};

class SessionCheck : public ::testing::Test {
protected:
    void SetUp() override {
        appData = vt::redirectAppData();
        vt::installStandins();
        out = vt::freshFolder(L"session-check") / L"out folder";
    }
    void TearDown() override {
        vt::removeStandins();
        for (const wchar_t* name : {L"HEADSET_TEST_SCREENSHOT", L"HEADSET_TEST_LEGACY_VIDEO"})
            SetEnvironmentVariableW(name, nullptr);
    }

    vt::Run check(const wchar_t* host, bool recordingOnly, const wchar_t* rtmpTarget = nullptr) {
        std::vector<std::wstring> args = {L"--session-test", host, L"22", out.wstring()};
        if (recordingOnly) args.push_back(L"recording-only");
        if (rtmpTarget) args.push_back(rtmpTarget);
        return vt::runProgram(L"Vantelle.exe", args, 180000);
    }

    std::string lastError() const { return vt::readAll(appData / L"last-error.txt"); }

    fs::path appData, out;
    vt::Headset headset;
};

class SessionCheckMode : public SessionCheck, public ::testing::WithParamInterface<Mode> {};

TEST_P(SessionCheckMode, PassesAndReportsWhatRan) {
    const Mode mode = GetParam();
    const bool usb = std::wstring(mode.host) == L"usb-fixture";
    // Captures the tester put on the headset, to be downloaded as listed.
    const std::string screenshot = "Vantelle-2024-11-02_18-04-11+0100-5F0C2A4E-0B7D-4D61-9C3A-2E8F1B6A7C90.png";
    const std::string legacy = "Vantelle-9A1B2C3D-4E5F-4A6B-8C7D-0E1F2A3B4C5D.mp4";
    std::string pictureBytes = "\x89PNG\r\n\x1a\n fixture", videoBytes(300000, 'v');
    if (!usb && !mode.rtmpTarget) {
        headset.write("Pictures/Vantelle/" + screenshot, pictureBytes);
        headset.write("Videos/Vantelle/" + legacy, videoBytes);
        SetEnvironmentVariableW(L"HEADSET_TEST_SCREENSHOT", vn::toWide(screenshot).c_str());
        SetEnvironmentVariableW(L"HEADSET_TEST_LEGACY_VIDEO", vn::toWide(legacy).c_str());
    }

    const vt::Run run = check(mode.host, mode.recordingOnly, mode.rtmpTarget);
    ASSERT_EQ(run.exitCode, 0u) << lastError() << "\n" << run.output;
    EXPECT_FALSE(fs::exists(appData / L"last-error.txt"));
    const std::string report = vt::readAll(out / L"session-report.txt");

    if (mode.recordingOnly) {
        EXPECT_FALSE(fs::exists(out / L"local.mp4"));
        EXPECT_FALSE(fs::exists(out / L"screenshot.png"));
    } else {
        EXPECT_GT(fs::file_size(out / L"local.mp4"), 10000u);
        EXPECT_EQ(vt::readAll(out / L"local.mp4").substr(4, 4), "ftyp");
        EXPECT_EQ(vt::readAll(out / L"screenshot.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
    }

    if (mode.rtmpTarget) {
        EXPECT_EQ(report, std::string("PASS: RTMP publishing with ") + (usb ? "USB" : "SSH/UDP") +
                              " preview, local MP4 and PNG, clean End\r\n");
        EXPECT_FALSE(fs::exists(out / L"headset.mp4"));
        return;
    }
    if (usb) {
        EXPECT_EQ(report, mode.recordingOnly
                              ? "PASS: USB control, status on stderr, idle recording-only mode, clean End\r\n"
                              : "PASS: USB binary pipe, status on stderr, H.264/AAC decode, local MP4, PNG, clean End\r\n");
        EXPECT_FALSE(fs::exists(out / L"headset.mp4"));
        return;
    }

    // Three lines in text mode: the branch's summary, the capture, the thumbnail's size.
    const std::string first = std::string("PASS: SSH control, ") +
                              (mode.recordingOnly ? "idle recording-only mode"
                                                  : "source-filtered UDP, H.264 preview, local H.264/AAC MP4, PNG") +
                              ", dated headset record/stop, bounded thumbnail, verified downloads, retained originals, "
                              "clean End\r\nHeadset capture: ";
    ASSERT_EQ(report.substr(0, first.size()), first) << report;
    const std::size_t idEnd = report.find("\r\n", first.size());
    ASSERT_NE(idEnd, std::string::npos) << report;
    const std::string id = report.substr(first.size(), idEnd - first.size());
    const std::string thumbnail = "Videos/Vantelle/thumbnails/" + id + ".jpg";
    EXPECT_EQ(report.substr(idEnd), "\r\nThumbnail bytes: " + std::to_string(fs::file_size(headset.path(thumbnail))) + "\r\n");

    // The recording stays on the headset, and the PC holds the same bytes.
    EXPECT_EQ(vt::readAll(out / L"headset.mp4"), headset.read("Videos/Vantelle/" + id));
    EXPECT_GT(fs::file_size(out / L"headset.mp4"), 1000u);
    EXPECT_EQ(vt::readAll(out / vn::toWide(screenshot)), pictureBytes);
    EXPECT_EQ(vt::readAll(out / vn::toWide(legacy)), videoBytes);
}

INSTANTIATE_TEST_SUITE_P(Modes, SessionCheckMode,
                         ::testing::Values(Mode{"Network", L"127.0.0.1", false},
                                           Mode{"NetworkRecordingOnly", L"127.0.0.1", true},
                                           Mode{"Usb", L"usb-fixture", false},
                                           Mode{"UsbRecordingOnly", L"usb-fixture", true},
                                           Mode{"RtmpOverUsb", L"usb-fixture", false, L"rtmp://127.0.0.1:1/live/key"}),
                         [](const ::testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });

// A check that fails leaves its reason in last-error.txt and no report.
TEST_F(SessionCheck, FailureLeavesNoReport) {
    WSADATA wsa;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
    SOCKET holder = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(8090);  // the default port; this test runs in a network of its own
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    const vt::Run run = check(L"127.0.0.1", false);
    closesocket(holder);
    WSACleanup();
    EXPECT_EQ(run.exitCode, 1u);
    EXPECT_EQ(lastError(), "UDP port is in use. Choose another port in settings.");
    EXPECT_FALSE(fs::exists(out / L"session-report.txt"));
    EXPECT_TRUE(fs::is_directory(out));
}

// A headset that answers the check's recording as told: the test host runs beside a
// stream.sh of the test's own (recording-only over SSH, so no picture is needed) that
// records `bytes` into the capture it is given, leaves a thumbnail and reports `recorded`
// as the name it recorded ("$id" for the right one).
class SessionCheckFailure : public SessionCheck {
protected:
    vt::Run checkAgainst(const std::string& bytes, const std::string& recorded) {
        const fs::path host = vt::freshFolder(L"host");
        for (const wchar_t* name : {L"vantelle-host.exe", L"Vantelle.Native.dll", L"mfreadwrite.dll"})
            fs::copy_file(vt::testProgramFolder() / name, host / name);
        std::ofstream(host / L"stream.sh", std::ios::binary) << R"(printf 'VN_STARTED\n'
while IFS= read -r l; do
  case $l in
    STOP) exit 0 ;;
    RECORD\ *) id=${l#RECORD }; printf 'VN_RECORDING %s\n' "$id" ;;
    RECORD_STOP)
      d=$HOME/Videos/Vantelle
      mkdir -p "$d/thumbnails"
      printf '%s' ')" << bytes << R"(' >"$d/$id"
      printf 'jpeg' >"$d/thumbnails/$id.jpg"
      printf 'VN_RECORDED %s\n' ")" << recorded << R"(" ;;
  esac
done
)";
        return vt::runProgram((host / L"vantelle-host.exe").wstring(),
                              {L"--session-test", L"127.0.0.1", L"22", out.wstring(), L"recording-only"}, 180000);
    }
};

TEST_F(SessionCheckFailure, EachFailedCheckIsReportedAndLeavesNoReport) {
    const std::string other = "Vantelle-2025-03-14_09-26-53+0100-0F8FAD5B-D9CB-469F-A165-70867728950E.mp4";
    const std::string unlisted = "Vantelle-2024-11-02_18-04-11+0100-5F0C2A4E-0B7D-4D61-9C3A-2E8F1B6A7C90.png";
    struct Case {
        const char* what;
        std::string bytes, recorded, fixture, error;
    };
    const Case cases[] = {
        {"another capture reported", "recording", other, "", "Wrong recorded capture ID"},
        // One byte: the second download, which names the size 1, is not refused.
        {"second download accepted", "1", "$id", "", "Changed download metadata overwrote an existing destination"},
        {"fixture not listed", "recording", "$id", unlisted, "Missing transfer fixture: " + unlisted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetEnvironmentVariableW(L"HEADSET_TEST_SCREENSHOT", c.fixture.empty() ? nullptr : vn::toWide(c.fixture).c_str());
        fs::remove(appData / L"last-error.txt");
        const vt::Run run = checkAgainst(c.bytes, c.recorded);
        EXPECT_EQ(run.exitCode, 1u) << run.output;
        EXPECT_EQ(lastError(), c.error);
        EXPECT_FALSE(fs::exists(out / L"session-report.txt"));
    }
}

} // namespace
