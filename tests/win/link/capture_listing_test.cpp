// The capture listing on the stand-in headset, over ssh.exe and adb.exe.
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <thread>

#include "link/captures.h"
#include "support/headset.h"
#include "support/test_support.h"

namespace {

// Strings at namespace scope in one file are initialised from top to bottom, so this one must stay
// above the two names built from it.
const std::string guid = "0F8FAD5B-D9CB-469F-A165-70867728950E";
const std::string video = "Vantelle-2025-03-14_09-26-53+0100-" + guid + ".mp4";
const std::string picture = "Vantelle-2025-03-14_09-26-54+0100-" + guid + ".png";
// The shorter name form, with neither offset nor GUID, which the listing has to accept as well.
const std::string shortShot = "Vantelle-2025-03-14-092655.png";

class CaptureListing : public ::testing::TestWithParam<bool> {
protected:

    // A headset file with its modification time in seconds since 1970.
    void file(const std::string& relative, std::size_t size, ULONGLONG unixSeconds) {
        // The content goes first, since a later write would move the modification time again.
        headset.write(relative, std::string(size, 'x'));
        HANDLE h = CreateFileW(headset.path(relative).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        // FILETIME counts 100 ns ticks from 1601, which lies 11644473600 seconds before 1970:
        // 1700000000 becomes 13344473600 seconds, or 133444736000000000 ticks.
        const ULONGLONG ticks = (unixSeconds + 11644473600ull) * 10000000ull;
        FILETIME t{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
        EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &t));
        CloseHandle(h);
    }

    // Must be declared before settings, which is a reference into it. The parameter is false for
    // ssh.exe and true for adb.exe.
    vt::StandinLink link{GetParam()};
    const vn::Settings& settings = link.settings;
    vt::Headset headset;
};

TEST_P(CaptureListing, NewestFirstFromTheThreeFolders) {
    file("Videos/Vantelle/" + video, 1500, 1700000000);
    file("Pictures/Vantelle/" + picture, 20, 1700000300);
    file("Pictures/" + shortShot, 7, 1700000200);
    // This file and the one in the subfolder carry the newest times, so either would head the list
    // if the name check or the folder limit let it through.
    file("Pictures/holiday.png", 1, 1700000400);
    file("Videos/Vantelle/old/" + video, 1, 1700000500);
    headset.write("Videos/Vantelle/not a capture.mp4", "x");

    const auto captures = vn::listCaptures(settings, link.address);
    ASSERT_EQ(captures.size(), 3u);
    EXPECT_EQ(captures[0].name, picture);
    EXPECT_EQ(captures[0].folder, "/home/steamos/Pictures/Vantelle");
    EXPECT_EQ(captures[0].size, 20u);
    EXPECT_DOUBLE_EQ(captures[0].mtime, 1700000300);
    EXPECT_EQ(captures[1].name, shortShot);
    EXPECT_EQ(captures[1].folder, "/home/steamos/Pictures");
    EXPECT_EQ(captures[2].name, video);
    EXPECT_EQ(captures[2].folder, "/home/steamos/Videos/Vantelle");
    EXPECT_EQ(captures[2].size, 1500u);

    // A single headset command has to cover all three folders.
    const auto calls = headset.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].tool, settings.usb ? "adb" : "ssh");
}

TEST_P(CaptureListing, AnEmptyHeadsetIsAnEmptyList) {
    EXPECT_TRUE(vn::listCaptures(settings, link.address).empty());
}

TEST_P(CaptureListing, AFailedCommandPassesTheRunnersErrorOn) {
    headset.fault("exit=3");
    try {
        vn::listCaptures(settings, link.address);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Headset command failed or timed out.");
    }
}

// Waits up to 300 times 100 ms, about 30 seconds, for a visible window of the system's dialog
// class. On null the caller skips its answer.
HWND dialogTitled(const wchar_t* title) {
    for (int i = 0; i < 300; ++i) {
        HWND found = FindWindowW(L"#32770", title);
        if (found && IsWindowVisible(found)) return found;
        Sleep(100);
    }
    return nullptr;
}

// The product's askpass helper answering ssh.exe's own questions: first the host key, then
// the password.
TEST(CaptureListingLogin, AskPassAnswersTheHostKeyAndPasswordQuestions) {
    // Optional so that the link can be ended before the checks; the folder is copied out because
    // known_hosts is read after that.
    std::optional<vt::StandinLink> link(std::in_place, false);
    const auto appData = link->appData;
    vt::Headset headset;
    headset.fault("hostkey,password=s3cret");
    headset.write("Videos/Vantelle/" + video, "12345");
    const std::wstring helper = (vt::testProgramFolder() / L"VantelleAskPass.exe").wstring();
    SetEnvironmentVariableW(L"SSH_ASKPASS", helper.c_str());
    SetEnvironmentVariableW(L"SSH_ASKPASS_REQUIRE", L"force");

    // The listing blocks until both questions are answered, so the answers must come from a second
    // thread.
    std::thread user([] {
        if (HWND trust = dialogTitled(L"Vantelle \u00b7 Verify headset"))
            PostMessageW(GetDlgItem(trust, IDYES), BM_CLICK, 0, 0);
        if (HWND login = dialogTitled(L"Vantelle \u00b7 SSH authentication")) {
            HWND edit = GetDlgItem(login, 1002);
            // Messages posted from one thread to one window keep their order, so Enter arrives
            // after the last letter.
            for (wchar_t c : std::wstring(L"s3cret")) PostMessageW(edit, WM_CHAR, c, 1);
            PostMessageW(edit, WM_KEYDOWN, VK_RETURN, 1);
        }
    });
    std::vector<vn::Capture> captures;
    std::string error;
    // An exception is kept as text so that control still reaches the join: destroying a joinable
    // std::thread ends the process.
    try {
        captures = vn::listCaptures(link->settings, link->address);
    } catch (const std::exception& e) {
        error = e.what();
    }
    user.join();
    // The variables belong to the whole process, so clients started by later tests would inherit
    // them.
    SetEnvironmentVariableW(L"SSH_ASKPASS", nullptr);
    SetEnvironmentVariableW(L"SSH_ASKPASS_REQUIRE", nullptr);
    link.reset();

    EXPECT_EQ(error, "");
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_EQ(captures[0].name, video);
    EXPECT_EQ(captures[0].size, 5u);
    EXPECT_NE(vt::readAll(appData / L"known_hosts").find("ssh-ed25519 "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Transports, CaptureListing, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "usb" : "network"; });

} // namespace
