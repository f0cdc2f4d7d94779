// The update callbacks against the real window: Vantelle.exe with the application library
// and the WinSparkle stand-in in a folder of their own.
#include <gtest/gtest.h>

#include <filesystem>

#include "launcher/launcher_support.h"
#include "link/helpers.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

class RealWindow : public ::testing::Test {
protected:
    void SetUp() override {
        vt::redirectAppData(L"window-updates");
        fs::copy_file(vt::testProgramFolder() / L"Vantelle.Native.dll", folder.path / L"Vantelle.Native.dll");
        fs::copy_file(vt::testProgramFolder() / L"stream.sh", folder.path / L"stream.sh");
        vt::setVariable(L"VT_INSTALLER_RECORD", ran().wstring());
        SetEnvironmentVariableA("VT_SPARKLE_REFUSE_KEY", nullptr);
    }
    fs::path ran() const { return folder.path / L"installer.txt"; }
    std::string installer(const char* name) const {
        return vn::toUtf8((vt::dataFolder("VN_TEST_INSTALLERS") / name).wstring());
    }
    // Waits up to about 30 seconds and returns null after that, so callers check the result before
    // sending messages.
    HWND window() const {
        HWND w = nullptr;
        for (int i = 0; i < 600 && !w; ++i) {
            w = FindWindowW(L"VantelleWindow", nullptr);
            if (!w) Sleep(50);
        }
        return w;
    }
    Lines script() const {
        Lines out;
        for (auto& line : vt::lines(folder.sparkleLog()))
            if (line.rfind("win_sparkle_", 0) != 0 && line != "unloaded") out.push_back(line);
        return out;
    }
    // Lets a script go on that waits at "wait=name". CreateEventW opens the event if the name is
    // in use, and manual reset keeps it signalled. A named event goes away with its last handle,
    // so the script's side must hold one for the signal to outlast CloseHandle.
    static void step(const wchar_t* name) {
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, (std::wstring(L"Local\\") + name).c_str());
        SetEvent(event);
        CloseHandle(event);
    }
    // Looks among the window's direct children. Without a panel the handle is null and the answer
    // is false.
    static bool panelShown(HWND w) { return IsWindowVisible(FindWindowExW(w, nullptr, L"VantellePanel", nullptr)); }

    // The empty first name leaves the application library out. SetUp needs that, since copy_file
    // fails when the target already exists.
    vt::LauncherFolder folder{L"", L"complete"};
};

TEST_F(RealWindow, IdleWindowLetsTheSignedUpdateRunAndCloses) {
    const std::string signed_ = installer("signed.exe");
    SetEnvironmentVariableA("VT_SPARKLE_SCRIPT", ("canShutdown;install=" + signed_ + ";requestShutdown").c_str());
    vt::Started launcher(folder.launcher, {});
    // Nobody posts WM_CLOSE here: the end of the process shows that requestShutdown alone closed
    // the window.
    EXPECT_EQ(launcher.wait(), 0u);
    EXPECT_EQ(script(), (Lines{"canShutdown -> 1", "runInstaller " + signed_ + " -> 1", "requestShutdown", "script done"}));
    EXPECT_FALSE(vt::linesStarting(folder.sparkleLog(), "win_sparkle_cleanup").empty());
    ASSERT_TRUE(vt::waitForLine(ran(), "ran"));
    EXPECT_EQ(vt::lines(ran()), (Lines{"ran original \"" + signed_ + "\" /SILENT /SP- /NOICONS /NORESTART"}));
}

TEST_F(RealWindow, RefusedInstallerGivesTheCommandsBack) {
    const std::string unsigned_ = installer("unsigned.exe");
    // The two waits split the script, which gives the test a moment between the permission to
    // close and the refused installer.
    SetEnvironmentVariableA("VT_SPARKLE_SCRIPT",
                            ("wait=VtUpdate1;canShutdown;wait=VtUpdate2;install=" + unsigned_).c_str());
    vt::Started launcher(folder.launcher, {});
    HWND w = window();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(vt::waitForLine(folder.sparkleLog(), "win_sparkle_init"));
    step(L"VtUpdate1");
    ASSERT_TRUE(vt::waitForLine(folder.sparkleLog(), "canShutdown -> 1"));
    // Waiting for the update to install: Settings does nothing.
    const bool before = panelShown(w);
    // Sent, not posted: the call returns after the window has handled the click, so the panel can
    // be compared at once.
    SendMessageW(w, WM_COMMAND, MAKEWPARAM(204, BN_CLICKED), 0);
    EXPECT_EQ(panelShown(w), before);
    step(L"VtUpdate2");
    ASSERT_TRUE(vt::waitForLine(folder.sparkleLog(), "runInstaller " + unsigned_ + " -> -1"));
    // Posted after the failure notice, so handled after it.
    PostMessageW(w, WM_COMMAND, MAKEWPARAM(204, BN_CLICKED), 0);
    bool toggled = false;
    // The posted click is handled some time later, so the change is polled for, up to 200 * 50 ms
    // or 10 seconds.
    for (int i = 0; i < 200 && !(toggled = panelShown(w) != before); ++i) Sleep(50);
    EXPECT_TRUE(toggled);
    // A timeout of 0 looks once without waiting. The refusal is already in the log by now.
    EXPECT_FALSE(vt::waitForLine(ran(), "ran", 0));
    PostMessageW(w, WM_CLOSE, 0, 0);
    EXPECT_EQ(launcher.wait(), 0u);
}

TEST_F(RealWindow, SecondStartBringsTheRunningWindowBack) {
    SetEnvironmentVariableA("VT_SPARKLE_SCRIPT", "");
    vt::Started first(folder.launcher, {});
    HWND w = window();
    ASSERT_NE(w, nullptr);
    ShowWindow(w, SW_MINIMIZE);
    for (int i = 0; i < 200 && !IsIconic(w); ++i) Sleep(50);
    // Without this the final check could pass on a window that was never minimized.
    ASSERT_TRUE(IsIconic(w));
    EXPECT_EQ(vt::Started(folder.launcher, {}).wait(), 0u);
    bool back = false;
    // The second start may end before the window is restored. Both conditions must hold in the
    // same pass: no longer minimized, and in the foreground.
    for (int i = 0; i < 200 && !(back = !IsIconic(w) && GetForegroundWindow() == w); ++i) Sleep(50);
    EXPECT_TRUE(back);
    PostMessageW(w, WM_CLOSE, 0, 0);
    EXPECT_EQ(first.wait(), 0u);
}

} // namespace
