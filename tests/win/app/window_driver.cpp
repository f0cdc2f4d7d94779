/*
 * Starts the program either on a background thread through the library's exported entry point or
 * as a process of its own, then drives its main window with window messages. Both ways end in one
 * future holding the exit code, so finding the window, waiting and closing work the same for
 * either. Controls are looked up afresh by id for each query or action. A capture copies the
 * screen, so it depends on the window being visible and painted, which is why it settles first.
 * The update callbacks write to one shared record, which constructing a window in the library form
 * resets.
 */
#include "app/window_driver.h"

#include <commctrl.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "link/helpers.h"
#include "session/png.h"
#include "support/test_support.h"

namespace vt {

UpdateCalls updateCalls;

namespace {

using MainFunction = int (*)(HINSTANCE, int, const UpdateHost*);

// The library is loaded on the first call and never freed, so the pointer stays valid. A throw
// leaves the static unset, and the next call tries again.
MainFunction vantelleMain() {
    static MainFunction main = [] {
        const std::wstring dll = (testProgramFolder() / L"Vantelle.Native.dll").wstring();
        HMODULE library = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (!library) throw std::runtime_error("Vantelle.Native.dll did not load");
        return reinterpret_cast<MainFunction>(reinterpret_cast<void*>(GetProcAddress(library, "VantelleMain")));
    }();
    return main;
}

bool attachFails(HWND w) {
    ++updateCalls.attach;
    // Recorded even when the answer is false, so a test can see that attaching was tried and with
    // which window.
    updateCalls.attachedTo = w;
    return false;
}
bool attachWorks(HWND w) {
    ++updateCalls.attach;
    updateCalls.attachedTo = w;
    return true;
}
void checkNow() { ++updateCalls.checkNow; }
void setAutomatic(bool on) { updateCalls.setAutomatic.push_back(on); }
bool automatic() { return updateCalls.automatic; }
void detach() { ++updateCalls.detach; }

const UpdateHost failing{attachFails, checkNow, setAutomatic, automatic, detach};
const UpdateHost working{attachWorks, checkNow, setAutomatic, automatic, detach};

struct Search {
    int id;
    HWND found;
};

// Returning FALSE ends the enumeration, so the first match wins. Nested children are visited too,
// which finds controls inside panels.
BOOL CALLBACK findById(HWND child, LPARAM param) {
    auto* s = reinterpret_cast<Search*>(param);
    if (GetDlgCtrlID(child) == s->id) {
        s->found = child;
        return FALSE;
    }
    return TRUE;
}

} // namespace

const UpdateHost* failingUpdates() { return &failing; }
const UpdateHost* workingUpdates() { return &working; }

AppWindow::AppWindow(const UpdateHost* updates, int showCommand) {
    // The answer a test chose beforehand survives the reset. All this comes before the thread
    // starts, since the program may call the table at once.
    const bool keepAutomatic = updateCalls.automatic;
    updateCalls = {};
    updateCalls.automatic = keepAutomatic;
    MainFunction main = vantelleMain();
    run_ = std::async(std::launch::async, [main, updates, showCommand] {
        return main(GetModuleHandleW(nullptr), showCommand, updates);
    });
    findMain();
}

AppWindow::AppWindow(OwnProcess own) {
    const std::filesystem::path folder = own.folder.empty() ? testProgramFolder() : own.folder;
    // The quotes keep a folder with spaces in one argument. CreateProcessW may write into the
    // command line, hence the mutable string.
    std::wstring line = L"\"" + (folder / L"vantelle-host.exe").wstring() + L"\"";
    if (!own.arguments.empty()) line += L" " + own.arguments;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        throw std::runtime_error("vantelle-host.exe did not start");
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    run_ = std::async(std::launch::async, [p = process_] {
        WaitForSingleObject(p, INFINITE);
        DWORD code = 1;
        GetExitCodeProcess(p, &code);
        return static_cast<int>(code);
    });
    findMain();
}

void AppWindow::findMain() {
    // 400 rounds of 50 ms give about 20 seconds. A run that has already ended stops the wait
    // early.
    for (int i = 0; i < 400 && !main_; ++i) {
        if (run_.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready) break;
        HWND w = FindWindowW(L"VantelleWindow", nullptr);
        if (w && IsWindowVisible(w)) main_ = w;
    }
    if (!main_) throw std::runtime_error("the main window did not open");
    settle();
}

AppWindow::~AppWindow() {
    if (!exited_ && IsWindow(main_)) {
        // Posted rather than sent: closing may open a message box, and this thread must stay free
        // to dismiss it in waitForExit.
        PostMessageW(main_, WM_CLOSE, 0, 0);
        waitForExit();
    }
    if (process_) CloseHandle(process_);
}

int AppWindow::waitForExit() {
    if (exited_) return result_;
    for (int i = 0; i < 400; ++i) {
        if (run_.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready) {
            // get() empties the future and works only once, so the flag and the result answer
            // later calls.
            exited_ = true;
            result_ = run_.get();
            return result_;
        }
        // A message box that a result opened is read and dismissed like a user would.
        if (HWND box = FindWindowW(L"#32770", nullptr)) PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
    return -1;
}

bool AppWindow::exited() const {
    // The flag is tested first because the future may no longer be waited on once its result was
    // taken.
    return exited_ || run_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

HWND AppWindow::control(int id) const {
    Search s{id, nullptr};
    EnumChildWindows(main_, &findById, reinterpret_cast<LPARAM>(&s));
    return s.found;
}

std::wstring AppWindow::text(int id) const {
    HWND h = control(id);
    // Holds 511 characters and the terminator; longer text is cut, and a missing control reads as
    // empty.
    wchar_t buffer[512] = {};
    if (h) SendMessageW(h, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(buffer));
    return buffer;
}

bool AppWindow::enabled(int id) const { return IsWindowEnabled(control(id)) != FALSE; }
bool AppWindow::visible(int id) const { return IsWindowVisible(control(id)) != FALSE; }
bool AppWindow::checked(int id) const { return SendMessageW(control(id), BM_GETCHECK, 0, 0) == BST_CHECKED; }

RECT AppWindow::clientRectOf(HWND child) const {
    RECT r{};
    GetWindowRect(child, &r);
    // A RECT is converted as two points, from screen coordinates to the parent's.
    MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

RECT AppWindow::rect(int id) const { return clientRectOf(control(id)); }

LRESULT AppWindow::send(UINT message, WPARAM wParam, LPARAM lParam) const {
    return SendMessageW(main_, message, wParam, lParam);
}

void AppWindow::command(int id, int code) const {
    HWND h = control(id);
    // The notification goes to the direct parent, which may be a panel. Without a control, the
    // main window gets a null handle, as from a menu.
    SendMessageW(h ? GetParent(h) : main_, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(h));
}

void AppWindow::check(int id, bool on) const {
    // Setting the state by message notifies nobody, so the click is reported separately; select
    // does the same for its choice.
    SendMessageW(control(id), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
    command(id, BN_CLICKED);
}

void AppWindow::select(int id, int index) const {
    SendMessageW(control(id), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    command(id, CBN_SELCHANGE);
}

void AppWindow::setText(int id, const std::wstring& text) const {
    SendMessageW(control(id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

void AppWindow::settle() const {
    // Sent messages are handled in order; a second round lets posted repaints run.
    SendMessageW(main_, WM_NULL, 0, 0);
    RedrawWindow(main_, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    SendMessageW(main_, WM_NULL, 0, 0);
}

vn::Frame AppWindow::capture() const {
    settle();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // X server catches up
    RECT r{};
    GetWindowRect(main_, &r);
    vn::Frame f;
    f.width = r.right - r.left;
    f.height = r.bottom - r.top;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = f.width;
    // A negative height makes the first row the top one.
    info.bmiHeader.biHeight = -f.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    // Only what lies on the screen: a maximised window's frame reaches past its edges, and a
    // copy from outside the screen copies nothing at all.
    RECT screenRect{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}, shown{};
    // With the window's left edge at -8, copying starts at screen x 0 and lands at bitmap x 8.
    if (IntersectRect(&shown, &r, &screenRect))
        BitBlt(memory, shown.left - r.left, shown.top - r.top, shown.right - shown.left, shown.bottom - shown.top,
               screen, shown.left, shown.top, SRCCOPY);
    // A bitmap still selected into a device context cannot be deleted.
    SelectObject(memory, old);
    f.pixels.assign(static_cast<const std::uint8_t*>(bits),
                    static_cast<const std::uint8_t*>(bits) + static_cast<std::size_t>(f.width) * f.height * 4);
    // A screen copy gives no meaningful fourth byte, so each pixel is made opaque.
    for (std::size_t i = 3; i < f.pixels.size(); i += 4) f.pixels[i] = 255;
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return f;
}

POINT AppWindow::clientOrigin() const {
    RECT w{};
    GetWindowRect(main_, &w);
    POINT p{0, 0};
    ClientToScreen(main_, &p);
    // A window at (100, 50) whose client area starts at (108, 81) gives (8, 31).
    return {p.x - w.left, p.y - w.top};
}

COLORREF AppWindow::pixel(const vn::Frame& f, int x, int y) {
    if (x < 0 || y < 0 || x >= f.width || y >= f.height) return CLR_INVALID;
    // Coordinates count from the capture's corner, so add clientOrigin() to a client point. At
    // width 100, (3, 2) starts at byte 812, stored blue, green, red.
    const std::uint8_t* p = &f.pixels[(static_cast<std::size_t>(y) * f.width + x) * 4];
    return RGB(p[2], p[1], p[0]);
}

void AppWindow::save(const vn::Frame& f, const std::wstring& name) const {
    const std::filesystem::path folder = dataFolder("VT_SCREENS");
    std::filesystem::create_directories(folder);
    vn::writePng(f, folder / (name + L".png"));
}

std::filesystem::path settingsFile() {
    return vn::appDataFolder() / L"settings.ini";
}

HWND findBox(const wchar_t* title, int waitMs) {
    // Looks once even when waitMs is 0.
    for (int waited = 0; waited <= waitMs; waited += 50) {
        if (HWND box = FindWindowW(L"#32770", title)) return box;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return nullptr;
}

std::wstring boxText(HWND box) {
    // Zeroed first, so a box without that item gives an empty string.
    wchar_t buffer[2048] = {};
    GetDlgItemTextW(box, 0xFFFF, buffer, 2048);
    return buffer;
}

} // namespace vt
