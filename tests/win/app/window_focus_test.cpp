// The window's keyboard focus with real keys (SendInput) on a display of its own: real keys
// go wherever the focus is, so no other program's window may be there (the ctest entry
// window_focus). The window runs on a thread of this program (app_driver.h).
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/app_driver.h"
#include "support/save_dialog.h"
#include "support/test_support.h"

namespace {

using vn::AppProbe;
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
    SetForegroundWindow(other);
    ASSERT_TRUE(until([&] { return GetForegroundWindow() == other; }));
    SetForegroundWindow(w);
    ASSERT_TRUE(until([&] { return GetForegroundWindow() == w; }));
    EXPECT_TRUE(until([&] { return focusOf(driver) == audio; }));
    expectSpaceReaches(driver, audio, "another window");
    DestroyWindow(other);

    SendMessageW(w, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    ASSERT_TRUE(until([&] { return IsIconic(w) != FALSE; }));
    SendMessageW(w, WM_SYSCOMMAND, SC_RESTORE, 0);
    ASSERT_TRUE(until([&] { return IsIconic(w) == FALSE; }));
    EXPECT_TRUE(until([&] { return focusOf(driver) == audio; }));
    expectSpaceReaches(driver, audio, "a minimise and restore");
}

} // namespace
