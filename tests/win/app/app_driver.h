#pragma once
// Runs vn::App in this test program the way VantelleMain does, on a window thread of its
// own, and lets a test reach the window as other threads and programs do (posted events,
// WM_COPYDATA, keys) and read its state back on the window thread.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <future>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "app/capture_rules.h"
#include "link/settings.h"
#include "session/event.h"
#include "session/frame.h"

namespace vn {
class App;
class Media;

// What a test reads back from the window, and the state it can set up directly.
struct WindowState {
    bool active = false, live = false, recording = false, busy = false, ending = false, closing = false;
    bool installing = false, headsetRecording = false;
    std::string headsetCaptureId;
    std::wstring pendingDestination, lastCapturePath, status, detail;
    int lastShellState = -1;
};

// Friend of vn::App: runs on the window thread only.
struct AppProbe {
    static WindowState read(App& app);
    static void write(App& app, const WindowState& state);
    static int hold(App& app, BusyWork work);
    static void useClock(App& app, std::uint64_t (*clock)());
    static void refresh(App& app);
    static bool hasSampleMedia(App& app);
    static void setRecordingOnly(App& app, bool on);
    static void clearHolds(App& app);
    static Settings& settings(App& app);
    // The window's picture source in place of a sample video's; null for none.
    static void showPictures(App& app, std::shared_ptr<Media> media);
    // A background job of the window's list, as async() adds one.
    static void addJob(App& app, std::future<void> job);
    // A new picture waits for the timer.
    static bool frameWaiting(App& app);
    static void useHighContrast(App& app, bool (*query)());
    // What draws the preview's picture in place of the window's own drawing.
    static void usePictureDrawer(App& app, void (*drawer)(HDC, const RECT&, const Frame&, int));
    // A background job as the window starts one, with its busy hold.
    static void job(App& app, int hold, std::function<Event()> body);
};
} // namespace vn

namespace vt {

class AppDriver {
public:
    // Points the application data at a fresh folder, then builds the App and runs it; returns
    // once the main window exists and its first messages were handled.
    explicit AppDriver(bool demo = false, std::wstring action = L"");
    // The same with these settings stored in settings.ini before the App loads them.
    explicit AppDriver(const vn::Settings& stored);
    // Closes the window (WM_CLOSE) unless it is gone already and waits for run() to return.
    ~AppDriver();
    AppDriver(const AppDriver&) = delete;
    AppDriver& operator=(const AppDriver&) = delete;

    HWND window() const { return hwnd; }
    vn::App& app() { return *appPointer.load(); }

    // As a session or job thread: vn::App::post.
    void post(vn::Event event);
    // Runs f on the window thread after every message posted before it has been handled.
    void onWindow(const std::function<void(vn::App&)>& f);
    vn::WindowState state();
    void write(const std::function<void(vn::WindowState&)>& change);

    // Waits until the state satisfies `done` (checked every 50 ms), at most limitMs.
    bool waitFor(const std::function<bool(const vn::WindowState&)>& done, DWORD limitMs = 30000);

    // WM_COPYDATA with the "VNAC" tag and the verb, as the launcher sends it.
    LRESULT sendVerb(const std::wstring& verb);
    // A click on a control: WM_COMMAND with its id, as the button sends it.
    void click(int id);
    // A key pressed and let go while the keys `held` (VK_CONTROL, VK_SHIFT) are down, as the
    // window thread reads it from its queue.
    void press(int key, std::initializer_list<int> held = {});
    // Waits for a message box of this title and answers it with the button id; false when
    // none came within limitMs.
    bool answerBox(const std::wstring& title, int button, DWORD limitMs = 10000);
    bool boxShown(const std::wstring& title);

    // How many WM_APP_EVENT messages the window thread has taken from its queue.
    int eventMessages() const;

    // The exit code of run() once the window is gone; waits at most limitMs.
    bool waitForEnd(DWORD limitMs);
    // The state as run() left it, read right after it returned (after waitForEnd).
    vn::WindowState finalState() const { return final; }

private:
    void start(bool demo, std::wstring action);

    std::thread thread;
    std::atomic<vn::App*> appPointer{nullptr};
    HWND hwnd = nullptr;
    DWORD threadId = 0;
    vn::WindowState final;
    bool ended = false;
};

// The main window's preview as the screen shows it, read back from its device context.
vn::Frame previewPixels(HWND window);
// A window's client area as the screen shows it, read back from its device context.
vn::Frame windowPixels(HWND window);
// How many distinct colours the middle row of a picture has (a test pattern has many).
int colours(const vn::Frame& picture);

// A media object holding a decoded picture (red-blue.ts of the test data) and expecting no
// more; made on the window thread, in its apartment.
std::shared_ptr<vn::Media> mediaWithAPicture();

// The control with this id anywhere under the main window (toolbar or settings panel).
HWND control(HWND window, int id);

// The texts of the open popup menu's items, or empty when none is open.
std::vector<std::wstring> openMenu();

// A window of this process with this class and title, or null.
HWND findWindow(const wchar_t* className, const std::wstring& title);

} // namespace vt
