// The window's keyboard focus with real keys (SendInput) on a display of its own: real keys
// go wherever the focus is, so no other program's window may be there (the ctest entry
// window_focus). The window runs on a thread of this program (app_driver.h).
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/app_driver.h"
#include "link/settings.h"
#include "session/png.h"
#include "support/save_dialog.h"
#include "support/test_support.h"

namespace {

using vn::WindowState;

HWND focusOf(vt::AppDriver& driver) {
    HWND focus = nullptr;
    driver.onWindow([&](vn::App&) { focus = GetFocus(); });
    return focus;
}

// Where a click would put the focus.
void focusOn(vt::AppDriver& driver, HWND control) {
    driver.onWindow([control](vn::App&) { SetFocus(control); });
}

// Waits for a condition that the test thread reads, pumping this thread's own windows.
bool until(const std::function<bool()>& done, DWORD limitMs = 5000) {
    for (DWORD waited = 0;; waited += 20) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (done()) return true;
        if (waited >= limitMs) return false;
        Sleep(20);
    }
}

bool pictureShown(vt::AppDriver& driver) {
    return driver.waitFor([&](const WindowState& s) {
        return s.live && vt::colours(vt::previewPixels(driver.window())) > 20;
    });
}

// Keys pressed together and let go in the other order (SendInput), as Shift+Tab.
void pressKeys(std::initializer_list<WORD> keys) {
    std::vector<INPUT> in;
    for (WORD k : keys) {
        INPUT i{};
        i.type = INPUT_KEYBOARD;
        i.ki.wVk = k;
        in.push_back(i);
    }
    for (auto k = keys.end(); k != keys.begin();) {
        INPUT i{};
        i.type = INPUT_KEYBOARD;
        i.ki.wVk = *--k;
        i.ki.dwFlags = KEYEVENTF_KEYUP;
        in.push_back(i);
    }
    SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
}

// Tab (or Shift+Tab) until the focus is on the target; false when it never got there.
bool tabTo(vt::AppDriver& driver, HWND target, bool back = false) {
    for (int i = 0; i < 12; ++i) {
        if (until([&] { return focusOf(driver) == target; }, 300)) return true;
        if (back)
            pressKeys({VK_SHIFT, VK_TAB});
        else
            vt::pressKey(VK_TAB);
    }
    return until([&] { return focusOf(driver) == target; }, 300);
}

HWND panelOf(HWND w) { return FindWindowExW(w, nullptr, L"VantellePanel", nullptr); }

// The control lies wholly inside the visible part of the panel.
bool inView(HWND control) {
    HWND panel = GetParent(control);
    RECT r{}, view{};
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, panel, reinterpret_cast<POINT*>(&r), 2);
    GetClientRect(panel, &view);
    return IsWindowVisible(control) && r.top >= view.top && r.bottom <= view.bottom;
}

// build/screens/NAME.png: the window as the screen shows it.
void screenshot(vt::AppDriver& driver, const std::wstring& name) {
    const std::filesystem::path folder = vt::dataFolder("VT_SCREENS");
    std::filesystem::create_directories(folder);
    HWND w = driver.window();
    driver.onWindow([w](vn::App&) { RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW); });
    Sleep(300);
    vn::writePng(vt::windowPixels(w), folder / (name + L".png"));
}

// The prefix has no program for .html files, so the setup guide cannot open there.
void noProgramForHtml() {
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) RegDeleteTreeW(root, L"Software\\Classes\\.html");
}

// Space on "Play Sample Video", reached with the keys in its open section: the button
// disables itself and hands the focus on to the next section's header.
void playSampleWithSpace(vt::AppDriver& driver) {
    HWND w = driver.window(), header = vt::control(w, 404), sample = vt::control(w, 223);
    focusOn(driver, header);
    vt::pressKey(VK_SPACE);  // opens "Recordings and captures"
    ASSERT_TRUE(until([&] { return IsWindowVisible(sample) != FALSE; }));
    ASSERT_TRUE(tabTo(driver, sample));
    ASSERT_TRUE(inView(sample));  // Tab scrolled it into view
    vt::pressKey(VK_SPACE);
    ASSERT_TRUE(driver.waitFor([](const WindowState& s) { return s.active; }, 5000));
    ASSERT_TRUE(until([&] { return focusOf(driver) == vt::control(w, 405); }));
}

// Space on a check box flips it: the proof that keys reach the control again.
void expectSpaceReaches(vt::AppDriver& driver, HWND box, const char* after) {
    const bool before = SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
    vt::pressKey(VK_SPACE);
    EXPECT_TRUE(until([&] { return (SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED) != before; }, 3000))
        << "Space after " << after << " did not reach the check box";
    driver.onWindow([](vn::App&) {});
}

// ---- Given back after a control was disabled ---

// Space on Record records and Space again stops: while the file is finished Record is
// disabled and hands its focus to Screenshot, and gets it back once enabled, so the next
// Space opens the next recording's dialog, not a screenshot's. End hands the focus on too,
// and gets it back when the sample video has ended.
TEST(WindowFocus, AControlGetsBackTheFocusItHandedOnWhileDisabled) {
    vt::AppDriver driver(true);
    vt::SaveDialog dialog;  // released before the window closes
    dialog.answer(vt::freshFolder(L"window-focus") / L"first.mp4");
    ASSERT_TRUE(pictureShown(driver));
    HWND record = vt::control(driver.window(), 201), stream = vt::control(driver.window(), 200);
    ASSERT_TRUE(driver.waitFor([&](const WindowState&) { return IsWindowEnabled(record) != FALSE; }));
    driver.onWindow([record](vn::App&) { SetFocus(record); });

    vt::pressKey(VK_SPACE);
    ASSERT_TRUE(driver.waitFor([](const WindowState& s) { return s.recording; }, 10000));
    ASSERT_EQ(dialog.shown().size(), 1u);
    Sleep(500);
    vt::pressKey(VK_SPACE);
    ASSERT_TRUE(driver.waitFor([](const WindowState& s) { return !s.recording && !s.busy && !s.lastCapturePath.empty(); }));
    EXPECT_EQ(focusOf(driver), record);
    dialog.answer({});  // the next dialog is cancelled
    vt::pressKey(VK_SPACE);
    ASSERT_TRUE(dialog.waitShown(2));
    EXPECT_EQ(dialog.shown().at(1).at(1), "mp4");  // Record's dialog; Screenshot's asks for "png"

    driver.onWindow([stream](vn::App&) { SetFocus(stream); });
    vt::pressKey(VK_SPACE);  // End
    ASSERT_TRUE(driver.waitFor([](const WindowState& s) { return !s.active; }));
    EXPECT_TRUE(driver.waitFor([&](const WindowState&) { return focusOf(driver) == stream; }, 5000));
}

// ---- Activation -------------------------------------------------------------------------

// A message box takes the activation; once it is answered the focus is back on the button
// that opened it, so Space opens the box again.
TEST(WindowFocus, AMessageBoxGivesTheFocusBack) {
    vt::AppDriver driver;
    HWND header = vt::control(driver.window(), 405), check = vt::control(driver.window(), 226);
    focusOn(driver, header);
    vt::pressKey(VK_SPACE);  // opens "Appearance and updates"
    ASSERT_TRUE(until([&] { return IsWindowVisible(check) != FALSE; }));
    focusOn(driver, check);
    for (int round = 0; round < 2; ++round) {
        vt::pressKey(VK_SPACE);
        HWND box = nullptr;
        ASSERT_TRUE(until([&] { return (box = vt::findWindow(L"#32770", L"Vantelle updates")) != nullptr; }))
            << "round " << round;
        vt::pressKey(VK_RETURN);
        ASSERT_TRUE(until([&] { return !IsWindow(box); }));
        EXPECT_TRUE(until([&] { return focusOf(driver) == check; })) << "round " << round;
    }
}

// A control disabled while a message box was open does not get the focus back when the box
// is answered: it goes where a disabled control hands it. Here Screenshot, as the sample
// video stops for a suspend of Windows.
TEST(WindowFocus, AControlDisabledBehindAMessageBoxHandsTheFocusOn) {
    vt::AppDriver driver(true);
    ASSERT_TRUE(pictureShown(driver));
    HWND w = driver.window(), shot = vt::control(w, 202);
    ASSERT_TRUE(driver.waitFor([&](const WindowState&) { return IsWindowEnabled(shot) != FALSE; }));
    focusOn(driver, shot);
    // The camera start job's answer: it failed, and the window says so in a box.
    PostMessageW(w, vn::WM_APP_CAMERA, 0, reinterpret_cast<LPARAM>(new std::string("The camera is busy.")));
    HWND box = nullptr;
    ASSERT_TRUE(until([&] { return (box = vt::findWindow(L"#32770", L"Vantelle Camera")) != nullptr; }));
    PostMessageW(w, WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
    ASSERT_TRUE(driver.waitFor([](const WindowState& s) { return !s.active; }, 10000));
    ASSERT_FALSE(IsWindowEnabled(shot));
    vt::pressKey(VK_RETURN);
    ASSERT_TRUE(until([&] { return !IsWindow(box); }));
    EXPECT_TRUE(until([&] { return focusOf(driver) == vt::control(w, 203); }));  // Full Screen, the next
    EXPECT_NE(focusOf(driver), shot);
}

// The mirror of the above: "Play Sample Video" is enabled again while a box is open, and
// gets the focus it handed on once the box is answered.
TEST(WindowFocus, AControlEnabledBehindAMessageBoxGetsItsFocusBack) {
    vt::AppDriver driver;
    HWND w = driver.window(), sample = vt::control(w, 223);
    playSampleWithSpace(driver);
    PostMessageW(w, vn::WM_APP_CAMERA, 0, reinterpret_cast<LPARAM>(new std::string("The camera is busy.")));
    HWND box = nullptr;
    ASSERT_TRUE(until([&] { return (box = vt::findWindow(L"#32770", L"Vantelle Camera")) != nullptr; }));
    driver.sendVerb(L"stop-stream");
    ASSERT_TRUE(driver.waitFor([](const WindowState& s) { return !s.active; }, 10000));
    ASSERT_TRUE(until([&] { return IsWindowEnabled(sample) != FALSE; }));
    vt::pressKey(VK_RETURN);
    ASSERT_TRUE(until([&] { return !IsWindow(box); }));
    EXPECT_TRUE(until([&] { return focusOf(driver) == sample; }));
}

// Another program's window comes to the front and goes again (as Alt+Tab does), and the
// window is minimised and restored: the focus comes back to the check box each time.
TEST(WindowFocus, ActivationAndRestoreGiveTheFocusBack) {
    vt::AppDriver driver;
    HWND w = driver.window(), audio = vt::control(w, 213);
    focusOn(driver, audio);
    expectSpaceReaches(driver, audio, "the start");

    HWND other = CreateWindowExW(0, L"STATIC", L"Another program", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 400,
                                 300, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(other, nullptr);
    // Gone however the test ends: real keys go to the window in front.
    struct Gone {
        HWND& window;
        ~Gone() {
            if (window) DestroyWindow(window);
        }
    } gone{other};
    SetForegroundWindow(other);
    ASSERT_TRUE(until([&] { return GetForegroundWindow() == other; }));
    SetForegroundWindow(w);
    ASSERT_TRUE(until([&] { return GetForegroundWindow() == w; }));
    EXPECT_TRUE(until([&] { return focusOf(driver) == audio; }));
    expectSpaceReaches(driver, audio, "another window");
    DestroyWindow(std::exchange(other, nullptr));

    SendMessageW(w, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    ASSERT_TRUE(until([&] { return IsIconic(w) != FALSE; }));
    SendMessageW(w, WM_SYSCOMMAND, SC_RESTORE, 0);
    ASSERT_TRUE(until([&] { return IsIconic(w) == FALSE; }));
    EXPECT_TRUE(until([&] { return focusOf(driver) == audio; }));
    expectSpaceReaches(driver, audio, "a minimise and restore");

    // As from the taskbar: minimised, another window in front, then the window activated
    // while still minimised and restored.
    SendMessageW(w, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    ASSERT_TRUE(until([&] { return IsIconic(w) != FALSE; }));
    other = CreateWindowExW(0, L"STATIC", L"Another program", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 400, 300,
                            nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    SetForegroundWindow(other);
    ASSERT_TRUE(until([&] { return GetForegroundWindow() == other; }));
    SetForegroundWindow(w);
    ASSERT_TRUE(until([&] { return GetForegroundWindow() == w; }));
    SendMessageW(w, WM_SYSCOMMAND, SC_RESTORE, 0);
    ASSERT_TRUE(until([&] { return IsIconic(w) == FALSE; }));
    EXPECT_TRUE(until([&] { return focusOf(driver) == audio; }));
    expectSpaceReaches(driver, audio, "a restore from another window");
    DestroyWindow(std::exchange(other, nullptr));
}

// ---- Rules of the focus given back ------------------------------------------------------

// The focus handed on lands below the visible part of the panel: the panel scrolls to it,
// as it does after Tab.
TEST(WindowFocus, AFocusHandedOnIsScrolledIntoView) {
    vt::AppDriver driver;
    HWND w = driver.window(), next = vt::control(w, 405);
    focusOn(driver, vt::control(w, 404));
    vt::pressKey(VK_SPACE);
    ASSERT_TRUE(until([&] { return IsWindowVisible(vt::control(w, 223)) != FALSE; }));
    ASSERT_TRUE(tabTo(driver, vt::control(w, 223)));
    ASSERT_FALSE(inView(next));  // the case: the next header lies out of sight
    vt::pressKey(VK_SPACE);
    ASSERT_TRUE(until([&] { return focusOf(driver) == next; }));
    EXPECT_TRUE(inView(next));
    screenshot(driver, L"focus-handed-on-revealed");
    driver.sendVerb(L"stop-stream");
    EXPECT_TRUE(driver.waitFor([](const WindowState& s) { return !s.active; }, 10000));
}

// A section closed while the sample plays hides "Play Sample Video": when it is enabled
// again the focus stays where the user left it, on the header it was handed to.
TEST(WindowFocus, AControlInASectionClosedMeanwhileDoesNotTakeTheFocus) {
    vt::AppDriver driver;
    HWND w = driver.window(), header = vt::control(w, 404), next = vt::control(w, 405), sample = vt::control(w, 223);
    playSampleWithSpace(driver);
    ASSERT_TRUE(tabTo(driver, header, true));
    vt::pressKey(VK_SPACE);  // closes "Recordings and captures"
    ASSERT_TRUE(until([&] { return IsWindowVisible(sample) == FALSE; }));
    ASSERT_TRUE(tabTo(driver, next));  // back where it was handed
    screenshot(driver, L"focus-section-closed");
    driver.sendVerb(L"stop-stream");
    ASSERT_TRUE(driver.waitFor([](const WindowState& s) { return !s.active; }, 10000));
    ASSERT_TRUE(until([&] { return IsWindowEnabled(sample) != FALSE; }));
    EXPECT_EQ(focusOf(driver), next);
    vt::pressKey(VK_SPACE);
    EXPECT_TRUE(until([&] { return SendMessageW(next, BM_GETCHECK, 0, 0) == BST_CHECKED; }))
        << "Space did not reach the header";
}

// Full screen hides the panel while the sample plays: "Play Sample Video", enabled again,
// does not take the focus.
TEST(WindowFocus, AControlHiddenByFullScreenDoesNotTakeTheFocus) {
    vt::AppDriver driver;
    HWND w = driver.window(), sample = vt::control(w, 223);
    playSampleWithSpace(driver);
    vt::pressKey(VK_F11);
    ASSERT_TRUE(until([&] { return IsWindowVisible(panelOf(w)) == FALSE; }));
    const HWND held = focusOf(driver);
    driver.sendVerb(L"stop-stream");
    ASSERT_TRUE(driver.waitFor([](const WindowState& s) { return !s.active; }, 10000));
    ASSERT_TRUE(until([&] { return IsWindowEnabled(sample) != FALSE; }));
    EXPECT_NE(focusOf(driver), sample);
    EXPECT_EQ(focusOf(driver), held);
    vt::pressKey(VK_F11);
    EXPECT_TRUE(until([&] { return IsWindowVisible(panelOf(w)) != FALSE; }));
}

// The user moved the focus on from the header it was handed to: it stays there when
// "Play Sample Video" is enabled again, and Space then opens the setup guide.
TEST(WindowFocus, AFocusTheUserMovedIsNotTakenBack) {
    noProgramForHtml();
    vt::AppDriver driver;
    HWND w = driver.window(), guide = vt::control(w, 222);
    playSampleWithSpace(driver);
    ASSERT_TRUE(tabTo(driver, guide));
    driver.sendVerb(L"stop-stream");
    ASSERT_TRUE(driver.waitFor([](const WindowState& s) { return !s.active; }, 10000));
    ASSERT_TRUE(until([&] { return IsWindowEnabled(vt::control(w, 223)) != FALSE; }));
    EXPECT_EQ(focusOf(driver), guide);
    vt::pressKey(VK_SPACE);
    EXPECT_TRUE(driver.waitFor([](const WindowState& s) { return s.detail.find(L"Setup.html") != std::wstring::npos; },
                               5000));
}

// In full screen: Stop Recording hands the focus to Screenshot while the file is finished,
// the user tabs on to End, and the focus stays there when Record is enabled again.
TEST(WindowFocus, InFullScreenAFocusTheUserMovedIsNotTakenBack) {
    vt::AppDriver driver(true);
    vt::SaveDialog dialog;  // released before the window closes
    dialog.answer(vt::freshFolder(L"window-focus-full") / L"full.mp4");
    vt::FinalizeHold finalize;
    ASSERT_TRUE(pictureShown(driver));
    HWND w = driver.window(), record = vt::control(w, 201), shot = vt::control(w, 202), stream = vt::control(w, 200);
    ASSERT_TRUE(driver.waitFor([&](const WindowState&) { return IsWindowEnabled(record) != FALSE; }));
    vt::pressKey(VK_F11);
    ASSERT_TRUE(until([&] { return IsWindowVisible(panelOf(w)) == FALSE; }));
    focusOn(driver, record);
    vt::pressKey(VK_SPACE);
    ASSERT_TRUE(driver.waitFor([](const WindowState& s) { return s.recording; }, 10000));
    Sleep(500);
    vt::pressKey(VK_SPACE);  // Stop Recording
    ASSERT_TRUE(finalize.waitEntered());
    ASSERT_TRUE(until([&] { return focusOf(driver) == shot; }));
    ASSERT_TRUE(tabTo(driver, stream));
    finalize.release();
    ASSERT_TRUE(driver.waitFor([](const WindowState& s) { return !s.busy && !s.lastCapturePath.empty(); }));
    ASSERT_TRUE(until([&] { return IsWindowEnabled(record) != FALSE; }));
    EXPECT_EQ(focusOf(driver), stream);
    screenshot(driver, L"focus-full-screen-moved");
    vt::pressKey(VK_SPACE);  // End
    EXPECT_TRUE(driver.waitFor([](const WindowState& s) { return !s.active; }, 10000));
}

// Starting a session from the jump list while the user types the SSH username disables the
// section: the focus goes on three times, to the port, to "Trust this PC…" and to the next
// header. When the session has ended it is back in the username field, not in the port.
TEST(WindowFocus, AFocusHandedOnTwiceGoesBackToWhereItStarted) {
    vn::Settings stored;
    stored.host = "127.0.0.1";
    stored.sshPort = 9;  // nothing answers: the session ends by itself
    vt::AppDriver driver(stored);
    HWND w = driver.window(), user = vt::control(w, 218);
    focusOn(driver, vt::control(w, 403));
    vt::pressKey(VK_SPACE);  // opens "Connection settings"
    ASSERT_TRUE(until([&] { return IsWindowVisible(user) != FALSE; }));
    ASSERT_TRUE(tabTo(driver, user));
    driver.sendVerb(L"start-stream");
    EXPECT_EQ(GetDlgCtrlID(focusOf(driver)), 404);  // the next header
    ASSERT_TRUE(driver.waitFor([](const WindowState& s) { return !s.active; }, 20000));
    ASSERT_TRUE(until([&] { return IsWindowEnabled(user) != FALSE; }));
    EXPECT_EQ(focusOf(driver), user);
    vt::pressKey('X');
    EXPECT_TRUE(until([&] {
        wchar_t text[64] = {};
        GetWindowTextW(user, text, 64);
        return std::wstring(text).ends_with(L"x");
    })) << "a key did not reach the username";
}

} // namespace
