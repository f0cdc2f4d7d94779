// The product started with a verb on its command line, in a process of its own as a
// jump-list task starts it, the settings panel's sliders, and a setup guide missing from
// the program folder; through the real library.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/drawn_text.h"
#include "app/window_driver.h"
#include "link/helpers.h"
#include "link/settings_file.h"
#include "session/event.h"
#include "support/headset.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using vt::AppWindow;

class WindowStart : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);  // the screenshot's PNG encoder
        vt::redirectAppData(L"window-start");
    }
    void TearDown() override { CoUninitialize(); }
};

// Pixels of the window's status line that differ from this text drawn as the window draws
// it: body font, muted colour on the window colour, in the line's place.
int statusDiffers(const AppWindow& w, const std::wstring& text) {
    RECT client{};
    GetClientRect(w.main(), &client);
    RECT line{0, 0, client.right - 24 - 340 - 24, 38};
    const vn::Frame want = vt::drawn(line.right, line.bottom, RGB(246, 247, 249), [&](HDC dc) {
        HFONT body = vt::windowFont(14, FW_NORMAL);
        HGDIOBJ oldFont = SelectObject(dc, body);
        SetTextColor(dc, RGB(100, 110, 123));
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &line, DT_WORDBREAK | DT_END_ELLIPSIS);
        SelectObject(dc, oldFont);
        DeleteObject(body);
    });
    const POINT o = w.clientOrigin();
    return vt::differing(w.capture(), o.x + 24, o.y + client.bottom - 102, want);
}

// "--action start-stream" from a jump-list task: the verb runs on the new window, which
// first clears "Recording only" and stores that.
TEST_F(WindowStart, AVerbOnTheCommandLineActsOnTheNewWindow) {
    vn::Settings stored;
    stored.recordingOnly = true;
    stored.host = "127.0.0.1";
    stored.sshPort = 9;  // nothing answers: the session ends by itself
    vn::saveSettings(stored);
    AppWindow w{AppWindow::OwnProcess{L"--action start-stream", {}}};
    EXPECT_FALSE(w.checked(207));
    EXPECT_NE(vt::readAll(vt::settingsFile()).find("recordingOnly=0"), std::string::npos);
}

// A verb that fails at start (the settings cannot be stored: settings.ini is a folder)
// says why in the status line; the window stays, idle.
TEST_F(WindowStart, AVerbThatFailsSaysWhyAndTheWindowStays) {
    fs::create_directories(vt::settingsFile());
    AppWindow w{AppWindow::OwnProcess{L"--action start-stream", {}}};
    EXPECT_FALSE(w.exited());
    EXPECT_EQ(w.text(200), L"Stream");
    const std::wstring why = L"Cannot save the settings to " + vt::settingsFile().wstring() + L".";
    EXPECT_EQ(statusDiffers(w, why), 0);
    EXPECT_GT(statusDiffers(w, L"Ready to connect"), 100);
    w.save(w.capture(), L"start-verb-failed");
}

// The program in a folder without Setup.html: Setup Guide says that it is missing.
TEST_F(WindowStart, SetupGuideMissingFromTheProgramFolderSaysSo) {
    const fs::path folder = vt::freshFolder(L"window-no-guide");
    for (const wchar_t* file : {L"vantelle-host.exe", L"Vantelle.Native.dll"})
        fs::copy_file(vt::testProgramFolder() / file, folder / file);
    AppWindow w{AppWindow::OwnProcess{L"", folder}};
    w.command(222);
    w.settle();
    EXPECT_EQ(statusDiffers(w, L"Setup.html is missing from the program folder."), 0);
    EXPECT_GT(statusDiffers(w, L"Ready to connect"), 100);
    w.save(w.capture(), L"setup-guide-missing");
}

class WindowPanel : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);  // the screenshot's PNG encoder
        vt::redirectAppData(L"window-panel");
    }
    void TearDown() override { CoUninitialize(); }
};

BOOL CALLBACK findQualityLabel(HWND child, LPARAM found) {
    wchar_t text[64] = {};
    GetWindowTextW(child, text, 64);
    if (std::wstring(text).rfind(L"Quality (CRF) \u00B7 ", 0) != 0) return TRUE;
    *reinterpret_cast<HWND*>(found) = child;
    return FALSE;
}

// The mix slider is stored when it moves, and any slider's move brings the CRF captions
// up to the CRF slider's position.
TEST_F(WindowPanel, TheMixSliderIsStoredAndTheCaptionsFollowAnySlider) {
    AppWindow w;
    for (int id : {213, 214, 215}) w.check(id, true);
    ASSERT_TRUE(w.enabled(216));
    SendMessageW(w.control(212), TBM_SETPOS, TRUE, 27);  // moved without a notification
    SendMessageW(w.control(216), TBM_SETPOS, TRUE, 35);
    SendMessageW(GetParent(w.control(216)), WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, 35),
                 reinterpret_cast<LPARAM>(w.control(216)));
    const std::string stored = vt::readAll(vt::settingsFile());
    EXPECT_NE(stored.find("mix=35"), std::string::npos) << stored;
    EXPECT_EQ(w.text(212), L"Video quality \u00B7 CRF 27");
    HWND label = nullptr;
    EnumChildWindows(w.main(), &findQualityLabel, reinterpret_cast<LPARAM>(&label));
    ASSERT_NE(label, nullptr);
    wchar_t text[64] = {};
    GetWindowTextW(label, text, 64);
    EXPECT_STREQ(text, L"Quality (CRF) \u00B7 27");
}

// What the settings caused, a refused value or the missing tool of the chosen route, leaves
// the status line at the next good read of the panel; a note that came after it stays.
TEST_F(WindowPanel, AGoodReadTakesAwayTheSentenceTheSettingsCaused) {
    vt::removeStandins();  // no adb.exe anywhere
    AppWindow w;
    const std::wstring ready = L"Ready to connect";
    w.setText(218, L"two words");
    w.check(213, true);
    EXPECT_EQ(statusDiffers(w, L"Enter a valid SSH username."), 0);
    w.setText(218, L"deck");
    w.check(213, false);
    const std::string stored = vt::readAll(vt::settingsFile());
    EXPECT_NE(stored.find("user=deck"), std::string::npos) << stored;
    EXPECT_EQ(statusDiffers(w, ready), 0);
    w.save(w.capture(), L"panel-user-corrected");

    // USB (ADB) without adb.exe: Stream fails; back on the network route the sentence goes.
    const std::wstring noAdb = L"Cannot find adb.exe. Install its official Windows package and add it to PATH.";
    w.select(205, 1);
    w.command(200);
    bool shown = false;
    for (int waited = 0; waited < 20000 && !shown; waited += 100) {
        Sleep(100);
        shown = w.text(200) == L"Stream" && statusDiffers(w, noAdb) == 0;
    }
    ASSERT_TRUE(shown) << "Stream over USB did not fail for want of adb.exe";
    w.select(205, 0);
    EXPECT_NE(vt::readAll(vt::settingsFile()).find("usb=0"), std::string::npos);
    EXPECT_EQ(statusDiffers(w, L"Disconnected"), 0);
    w.save(w.capture(), L"panel-network-again");

    // A refused value, then a note: the good read that follows leaves the note.
    w.setText(219, L"");
    w.check(213, true);
    EXPECT_EQ(statusDiffers(w, L"invalid stoi argument"), 0);
    const std::wstring shot = (vt::freshFolder(L"window-panel-shot") / L"shot.png").wstring();
    PostMessageW(w.main(), WM_APP + 1, 0, reinterpret_cast<LPARAM>(new vn::Event{vn::EventType::saved, vn::toUtf8(shot)}));
    w.settle();
    EXPECT_EQ(statusDiffers(w, L"Saved \u00B7 shot.png"), 0);
    w.setText(219, L"8090");
    w.check(213, false);
    EXPECT_NE(vt::readAll(vt::settingsFile()).find("port=8090"), std::string::npos);
    EXPECT_EQ(statusDiffers(w, L"Saved \u00B7 shot.png"), 0);
    w.save(w.capture(), L"panel-note-stays");
}

} // namespace
