// The window's camera switch (box 231) as a person uses it: the window of the test host,
// driven from here, with the stand-in mfsensorgroup.dll in System32.
#include <gtest/gtest.h>

#include <functional>

#include "camera/camera_support.h"
#include "link/helpers.h"
#include "session/frame.h"
#include "session/png.h"
#include "support/test_support.h"

namespace {

// Follows the specific reason in each failure message that the tests expect.
const std::wstring deniedAdvice =
    L"\n\nIf Windows denied camera access, enable Camera access and Let desktop apps access your camera in "
    L"Settings, then try again.";

// Checks every 50 ms and once more after the last sleep, so the default allows 600 checks in the
// loop and a final one. Only the sleeps count towards ms, not the time that condition takes.
bool waitFor(const std::function<bool()>& condition, int ms = 30000) {
    for (int waited = 0; waited < ms; waited += 50) {
        if (condition()) return true;
        Sleep(50);
    }
    return condition();
}

HWND control(HWND window, int id) {
    struct Search {
        int id;
        HWND found;
    } search{id, nullptr};
    // Visits nested children too, not just direct ones, so controls inside a panel are found.
    // Returning FALSE ends the search at the first match; with no match the result is null.
    EnumChildWindows(
        window,
        [](HWND child, LPARAM data) {
            auto* s = reinterpret_cast<Search*>(data);
            if (GetDlgCtrlID(child) != s->id) return TRUE;
            s->found = child;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::wstring textOf(HWND h) {
    wchar_t buffer[2048] = {};
    // WM_GETTEXT is sent because GetWindowTextW cannot read a control of another process. The call
    // waits for the window's own thread to answer, and the text is cut to 2047 characters.
    SendMessageW(h, WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(buffer));
    return buffer;
}

// A dialog of the host's process titled "Vantelle Camera".
HWND cameraMessage(DWORD process) {
    struct Search {
        DWORD process;
        HWND found;
    } search{process, nullptr};
    EnumWindows(
        [](HWND w, LPARAM data) {
            auto* s = reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            wchar_t cls[64] = {};
            GetClassNameW(w, cls, 64);
            // #32770 is the system's dialog class, which message boxes use. These tests come
            // before textOf so that no message is sent to windows of unrelated processes, which
            // might be slow to answer.
            if (owner != s->process || std::wstring(cls) != L"#32770" || !IsWindowVisible(w)) return TRUE;
            if (textOf(w) != L"Vantelle Camera") return TRUE;
            s->found = w;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The message text of a message box: its static text child.
std::wstring messageText(HWND box) {
    std::wstring found;
    EnumChildWindows(
        box,
        [](HWND child, LPARAM data) {
            wchar_t cls[64] = {};
            GetClassNameW(child, cls, 64);
            const std::wstring text = textOf(child);
            auto* out = reinterpret_cast<std::wstring*>(data);
            // The icon of a message box can be a Static child as well, so the longest text is kept
            // rather than the first.
            if (std::wstring(cls) == L"Static" && text.size() > out->size()) *out = text;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// The screen as the user sees it, for a person to look at afterwards.
void screenshot(const wchar_t* name) {
    const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, w, h, screen, 0, 0, SRCCOPY);
    // GetDIBits needs a bitmap that is not selected into a device context, so the old one goes
    // back first.
    SelectObject(memory, old);
    vn::Frame frame;
    frame.width = w;
    frame.height = h;
    frame.pixels.resize(std::size_t(w) * h * 4);
    BITMAPINFO info{};
    // The negative height asks for rows from the top down, the order in which the frame is saved.
    // At 32 bits a pixel the rows need no padding, which is why width * height * 4 bytes are
    // enough.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    GetDIBits(memory, bitmap, 0, UINT(h), frame.pixels.data(), &info, DIB_RGB_COLORS);
    // Screen copies carry no useful alpha, so each fourth byte is set to opaque; otherwise the
    // picture could come out transparent.
    for (std::size_t i = 3; i < frame.pixels.size(); i += 4) frame.pixels[i] = 255;
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    const char* out = std::getenv("VN_TEST_OUT");
    // Nothing is saved unless VN_TEST_OUT names a folder.
    if (out) vn::writePng(frame, vt::fromUnix(out) / name);
}

// The test host in window mode, closed at the end.
class Window {
public:
    Window() {
        const std::wstring path = (vt::testProgramFolder() / L"vantelle-host.exe").wstring();
        // CreateProcessW may write into its command line, so it gets a modifiable string and not a
        // constant.
        std::wstring line = vn::quoteArgument(path);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        if (!CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &process))
            throw std::runtime_error("cannot start the test host");
        CloseHandle(process.hThread);
        // The window can be found while it still builds its controls: wait for the last row.
        waitFor([this] {
            // The result of the wait is dropped: if no window turns up in time, main is null, and
            // the tests assert on it before they use it.
            main = findMain();
            return main && control(main, 222) && IsWindowVisible(main);
        });
    }
    ~Window() {
        if (main) PostMessageW(main, WM_CLOSE, 0, 0);
        // Gives the host 20 seconds to close by itself, then ends it, so that no host runs on into
        // the next test.
        if (WaitForSingleObject(process.hProcess, 20000) != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 1);
        CloseHandle(process.hProcess);
    }
    HWND findMain() const {
        HWND w = nullptr;
        // Passing the last window found continues the search behind it, so windows of the same
        // class in other processes are passed over.
        while ((w = FindWindowExW(nullptr, w, L"VantelleWindow", nullptr))) {
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            if (owner == process.dwProcessId) return w;
        }
        return nullptr;
    }
    // Opens the section of the switch and clicks it, as a user does.
    void click(HWND box) {
        if (!IsWindowVisible(box)) PostMessageW(control(main, 401), BM_CLICK, 0, 0);
        waitFor([box] { return IsWindowVisible(box) != FALSE; }, 5000);
        // Posted, not sent: a sent click would return only when its handler does, and a message
        // box opened there would hold up the test that has to answer it.
        PostMessageW(box, BM_CLICK, 0, 0);
    }

    PROCESS_INFORMATION process{};
    HWND main = nullptr;
};

class CameraSwitch : public ::testing::Test {
protected:
    // Also called directly by the test of failed starts, so it has to work several times within
    // one test. copy_file does not overwrite, so this relies on freshFolder giving a folder
    // without the earlier copy.
    void SetUp() override {
        vt::redirectAppData(L"camera-window");
        vt::installSensorGroup();
        registered = vt::freshFolder(L"registered") / L"Vantelle.Camera.dll";
        std::filesystem::copy_file(vt::shippedSource(), registered);
        vt::registerSource(registered);
        vt::useSetup(L"publisher");
        vt::clearRecord();
    }
    void TearDown() override {
        vt::useSetup(nullptr);
        vt::unregisterSource();
        // Puts the DLL back for the tests that follow, as one test removes it.
        vt::installSensorGroup();
    }
    std::filesystem::path registered;
};

TEST_F(CameraSwitch, StartsTheCameraOnAJobAndStopsItWhenUnticked) {
    Window window;
    ASSERT_TRUE(window.main);
    HWND box = control(window.main, 231);
    ASSERT_TRUE(box);
    EXPECT_EQ(textOf(box), L"Vantelle Camera");
    window.click(box);
    // Waits for the switch to be enabled as well as for the recorded call, so that the check state
    // is read after the window has dealt with the start.
    ASSERT_TRUE(waitFor([&] { return vt::wasRecorded("Start callback=none") && IsWindowEnabled(box); }));
    EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), BST_CHECKED);
    screenshot(L"camera-switch-on.png");

    window.click(box);
    EXPECT_TRUE(waitFor([] { return vt::wasRecorded("Release"); }));
    EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), BST_UNCHECKED);
}

TEST_F(CameraSwitch, TheTimerFeedsTheCameraAndTheEndOfTheSampleVideoClearsItsPicture) {
    Window window;
    ASSERT_TRUE(window.main);
    HWND box = control(window.main, 231);
    ASSERT_TRUE(box);
    window.click(box);
    ASSERT_TRUE(waitFor([&] { return vt::wasRecorded("Start callback=none") && IsWindowEnabled(box); }));
    // The path comes from the recorded calls, so this has to follow the wait for Start.
    vt::MailboxReader reader(vt::recordedMailbox());
    ASSERT_TRUE(reader.open());
    EXPECT_EQ(reader.tick(), 0u);

    PostMessageW(control(window.main, 223), BM_CLICK, 0, 0);   // the sample video
    // A tick other than 0 shows that a picture has been written; 0 stands for none.
    ASSERT_TRUE(waitFor([&] { return reader.tick() != 0; }));
    EXPECT_FALSE(reader.allZero());
    screenshot(L"camera-switch-sample.png");

    PostMessageW(control(window.main, 200), BM_CLICK, 0, 0);   // End
    ASSERT_TRUE(waitFor([&] { return reader.tick() == 0; }));
    EXPECT_TRUE(reader.allZero());
    // The camera itself stays on, showing no picture until the next session.
    EXPECT_FALSE(vt::wasRecorded("Stop"));
    EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), BST_CHECKED);
}

TEST_F(CameraSwitch, AFailedStartEnablesTheSwitchAgainUntickedAndSaysWhy) {
    struct Case {
        std::function<void()> arrange;
        std::wstring message;
    };
    const std::vector<Case> cases = {
        {[] { SetEnvironmentVariableW(L"VN_STANDIN_CAMERA_FAIL", L"Start"); }, L"Start virtual camera (0x80070005)"},
        {[] {
             vt::unregisterSource();
             SetEnvironmentVariableW(L"VN_STANDIN_SETUP_EXIT", L"7");
         },
         L"Camera source installation failed. Install the latest signed Vantelle package and retry."},
        {[] {
             vt::unregisterSource();
             vt::useSetup(L"other");
         },
         L"Camera setup is not signed by Vantelle's publisher. Install the latest signed Vantelle package and retry."},
    };
    bool shot = false;
    for (const Case& c : cases) {
        // Restores the registration and the publisher's setup that the previous case may have
        // taken away, and empties the record.
        SetUp();
        c.arrange();
        Window window;
        // The host got its own copy of the environment when it started, so clearing the variables
        // now leaves this case as arranged and keeps the failure out of the next one. It comes
        // before the assertions, which can leave the test early.
        SetEnvironmentVariableW(L"VN_STANDIN_CAMERA_FAIL", nullptr);
        SetEnvironmentVariableW(L"VN_STANDIN_SETUP_EXIT", nullptr);
        ASSERT_TRUE(window.main);
        HWND box = control(window.main, 231);
        ASSERT_TRUE(box);
        window.click(box);
        HWND message = nullptr;
        ASSERT_TRUE(waitFor([&] { return (message = cameraMessage(window.process.dwProcessId)) != nullptr; }))
            << vn::toUtf8(c.message);
        EXPECT_EQ(messageText(message), c.message + deniedAdvice);
        EXPECT_TRUE(IsWindowEnabled(box));
        EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), BST_UNCHECKED);
        if (!shot) screenshot(L"camera-switch-failed.png");
        shot = true;
        PostMessageW(message, WM_COMMAND, IDOK, 0);
        // The box has to be gone before Window's destructor asks the main window to close.
        EXPECT_TRUE(waitFor([&] { return cameraMessage(window.process.dwProcessId) == nullptr; }));
    }
}

TEST_F(CameraSwitch, IsThereOnlyWhereVirtualCamerasAre) {
    // Has to come before the host starts, so that it finds no DLL from the beginning.
    vt::removeSensorGroup();
    Window window;
    ASSERT_TRUE(window.main);
    EXPECT_EQ(control(window.main, 231), nullptr);
    EXPECT_NE(control(window.main, 230), nullptr);  // the panel itself is there
}

} // namespace
