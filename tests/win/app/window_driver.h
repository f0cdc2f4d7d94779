#pragma once
// Drives the main window as a user and Windows would: the test program loads
// Vantelle.Native.dll from its folder and calls VantelleMain on a thread of its own, as the
// launcher does on its main thread, then finds "VantelleWindow", sends it messages and reads
// back texts, states, rectangles and pixels.
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "launcher/update_host.h"
#include "session/frame.h"

namespace vt {

// What the test update tables were asked, reset by each AppWindow.
struct UpdateCalls {
    int attach = 0, detach = 0, checkNow = 0;
    HWND attachedTo = nullptr;
    std::vector<bool> setAutomatic;
    bool automatic = true;  // what automatic() answers
};
extern UpdateCalls updateCalls;
const UpdateHost* failingUpdates();   // attach returns false
const UpdateHost* workingUpdates();   // attach returns true

class AppWindow {
public:
    explicit AppWindow(const UpdateHost* updates = nullptr, int showCommand = SW_SHOWNORMAL);
    // The product in a process of its own, started by the test host as the launcher would
    // (no update table), for what crosses between programs; arguments follow the program.
    struct OwnProcess {
        std::wstring arguments;
        std::filesystem::path folder;  // the host and the library run from here; empty: the test folder
    };
    explicit AppWindow(OwnProcess);
    ~AppWindow();
    AppWindow(const AppWindow&) = delete;
    AppWindow& operator=(const AppWindow&) = delete;

    HWND main() const { return main_; }
    HWND control(int id) const;   // null when the window has no such control
    std::wstring text(int id) const;
    bool enabled(int id) const;
    bool visible(int id) const;
    bool checked(int id) const;
    RECT rect(int id) const;      // in the client coordinates of the control's parent
    RECT clientRectOf(HWND child) const;

    LRESULT send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    void command(int id, int code = BN_CLICKED) const;  // as the control would notify
    void check(int id, bool on) const;                  // as a click on a check box
    void select(int id, int index) const;               // a combo box choice
    void setText(int id, const std::wstring& text) const;
    void settle() const;          // the window thread has handled everything sent so far

    // Waits for VantelleMain to return (the window closed); -1 when it did not within 20 s.
    int waitForExit();
    bool exited() const;

    // The window's pixels as the screen shows them, and one of them in client coordinates.
    vn::Frame capture() const;
    static COLORREF pixel(const vn::Frame& f, int x, int y);
    POINT clientOrigin() const;   // client (0, 0) inside a capture
    void save(const vn::Frame& f, const std::wstring& name) const;  // build/screens/NAME.png

private:
    void findMain();
    std::future<int> run_;
    HANDLE process_ = nullptr;
    HWND main_ = nullptr;
    bool exited_ = false;
    int result_ = -1;
};

// The settings.ini of the redirected application data folder.
std::filesystem::path settingsFile();
// Message boxes of the calling process with this title; their static text.
HWND findBox(const wchar_t* title, int waitMs = 10000);
std::wstring boxText(HWND box);

} // namespace vt
