// vn::App: construction, the window classes, the main window, the message loop and the
// shutdown that follows it.
#include "app/app.h"

#include <objidl.h>
#include <gdiplus.h>

#include <stdexcept>

#include "app/entry.h"
#include "app/window_rules.h"
#include "launcher/update_host.h"
#include "link/settings_file.h"
#include "session/media.h"

namespace vn {

App::App() : settings(loadSettings()) {}

App::~App() = default;

namespace {

// Finds the module that contains this code by the address of App::proc, which need not be the
// program file. The reference count is left unchanged, so the caller must not free the handle.
HMODULE libraryModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&App::proc), &module);
    return module;
}

} // namespace

// The heap object of an event or camera answer that no window procedure will take.
void freePayload(const MSG& msg) {
    if (msg.message == WM_APP_EVENT) delete reinterpret_cast<Event*>(msg.lParam);
    if (msg.message == WM_APP_CAMERA) delete reinterpret_cast<std::string*>(msg.lParam);
}

// Destroying a window drops the messages queued for it, so their objects are freed first.
void freeQueued(HWND window) {
    MSG msg;
    while (PeekMessageW(&msg, window, WM_APP_EVENT, WM_APP_CAMERA, PM_REMOVE)) freePayload(msg);
}

namespace {

// Owns what run() set up and releases it in order however run() is left, so the window
// never outlives the object its user data points at.
struct RunGuard {
    ULONG_PTR gdiplus = 0;
    HACCEL accelerators = nullptr;
    std::function<void()> stopWork;  // detach, sample thread, session, jobs, GDI objects
    // Points at App's member rather than holding a copy, so the guard sees whatever value the
    // member has when it runs.
    HWND* window = nullptr;

    ~RunGuard() {
        if (stopWork) stopWork();
        if (accelerators) DestroyAcceleratorTable(accelerators);
        if (window && *window && IsWindow(*window)) {
            freeQueued(*window);
            SetWindowLongPtrW(*window, GWLP_USERDATA, 0);
            DestroyWindow(*window);
        }
        if (gdiplus) Gdiplus::GdiplusShutdown(gdiplus);
    }
};

} // namespace

int App::run(HINSTANCE inst, int showCommand, bool demoFlag, const UpdateHost* host, const std::wstring& verb) {
    bool detached = false;  // before the guard, whose stop function reads it as it ends
    RunGuard guard;
    Gdiplus::GdiplusStartupInput input;
    if (Gdiplus::GdiplusStartup(&guard.gdiplus, &input, nullptr) != Gdiplus::Ok) {
        guard.gdiplus = 0;
        throw std::runtime_error("Could not initialize desktop icon rendering");
    }
    instance = inst;
    updates = host;

    programIcon = LoadIconW(libraryModule(), MAKEINTRESOURCEW(1));
    WNDCLASSW wc{};
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hIcon = programIcon;
    wc.lpfnWndProc = &App::proc;
    wc.lpszClassName = L"VantelleWindow";
    RegisterClassW(&wc);
    wc.lpfnWndProc = &App::childProc;
    wc.lpszClassName = L"VantellePreview";
    RegisterClassW(&wc);
    wc.lpszClassName = L"VantellePanel";
    RegisterClassW(&wc);

    guard.window = &window;
    guard.stopWork = [this, &detached] {
        // Each step runs whatever happened before it; none of them may stop the next.
        if (updates && !detached) {
            detached = true;
            updates->detach();
        }
        sampleStop = true;
        if (sampleThread.joinable()) sampleThread.join();
        std::unique_ptr<Session> ended = std::move(session);
        ended.reset();
        for (auto& job : jobs)
            if (job.valid()) job.wait();
        if (bigBadge) DestroyIcon(bigBadge);
        if (smallBadge) DestroyIcon(smallBadge);
        bigBadge = smallBadge = nullptr;
        for (HGDIOBJ o : {static_cast<HGDIOBJ>(bodyFont), static_cast<HGDIOBJ>(titleFont),
                          static_cast<HGDIOBJ>(smallFont), static_cast<HGDIOBJ>(windowBrush),
                          static_cast<HGDIOBJ>(panelBrush)})
            if (o) DeleteObject(o);
        bodyFont = titleFont = smallFont = nullptr;
        windowBrush = panelBrush = nullptr;
    };

    HWND created = CreateWindowExW(WS_EX_APPWINDOW, L"VantelleWindow", L"Vantelle",
                                   WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT, 1100,
                                   760, nullptr, nullptr, instance, this);
    if (!created) {
        guard.stopWork = nullptr;
        guard.window = nullptr;
        return 1;
    }

    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    ShowWindow(window, opensMaximised(work.right - work.left, work.bottom - work.top) ? SW_SHOWMAXIMIZED
                                                                                        : showCommand);

    updaterReady = updates && updates->attach(window);
    EnableWindow(find(227), updaterReady);
    if (updaterReady)
        SendMessageW(find(227), BM_SETCHECK, updates->automatic() ? BST_CHECKED : BST_UNCHECKED, 0);
    refresh();

    // The sample video and a verb from the command line act like commands of the window:
    // a failure is shown in the status line and the window stays.
    if (demoFlag) {
        try {
            demo();
        } catch (const std::exception& e) {
            fail(e);
        }
    }
    if (!verb.empty()) {
        try {
            action(verb);
        } catch (const std::exception& e) {
            fail(e);
        }
    }

    ACCEL keys[] = {
        {FCONTROL | FSHIFT | FVIRTKEY, 'R', 201},
        {FCONTROL | FSHIFT | FVIRTKEY, 'S', 202},
        {FVIRTKEY, VK_F11, 203},
        {FVIRTKEY, VK_F9, 204},
    };
    guard.accelerators = CreateAcceleratorTableW(keys, 4);

    MSG msg{};
    int result = 0;
    for (;;) {
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            result = static_cast<int>(msg.wParam);
            break;
        }
        if (got == -1) break;
        if (gone && (msg.message == WM_APP_EVENT || msg.message == WM_APP_CAMERA)) {
            freePayload(msg);  // posted before the window was destroyed
            continue;
        }
        if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE && fullScreen) {
            try {
                toggleFullScreen();
            } catch (const std::exception& e) {
                fail(e);
            }
            continue;
        }
        if (!TranslateAcceleratorW(window, guard.accelerators, &msg) && !IsDialogMessageW(window, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (msg.message == WM_KEYDOWN && msg.wParam == VK_TAB && window) revealFocus();
    }

    // The detach runs before the accelerators go, as after a normal loop.
    if (updates && !detached) {
        detached = true;
        updates->detach();
    }
    DestroyAcceleratorTable(guard.accelerators);
    guard.accelerators = nullptr;
    return result;
}

namespace modes {
int window(HINSTANCE instance, int showCommand, bool demo, const UpdateHost* updates, const std::wstring& action) {
    // The App outlives run(), so the guard inside it has destroyed the window before the object
    // goes.
    App app;
    return app.run(instance, showCommand, demo, updates, action);
}
} // namespace modes

} // namespace vn
