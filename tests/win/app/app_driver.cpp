/*
 * Runs a whole App with its main window on a second thread of the test process, so that a test can
 * drive it from outside and look into it. start() creates that thread, which hooks its own message
 * queue before the App exists. onWindow() queues a task and posts a probe message; the hook runs
 * the task on the window thread while the caller waits, and state(), write(), waitFor() and
 * press() are built on it. Clicks and keys are posted to the same queue, so a later task runs
 * behind them. The queue, hook handle and event counter are shared by the process, and a second
 * live driver would overwrite the handle.
 */
#include "app/app_driver.h"

#include <objbase.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <algorithm>
#include <future>
#include <mutex>
#include <stdexcept>

#include "app/app.h"
#include "app/entry.h"
#include "link/helpers.h"
#include "link/settings_file.h"
#include "session/media.h"
#include "session/ts_demuxer.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace vn {

// Copies the fields by value, so the result stays readable after the App is gone. Must run on the
// window thread while that runs the App; busy is computed by isBusy() and has no field of its own
// here.
WindowState AppProbe::read(App& a) {
    WindowState s;
    s.active = a.active;
    s.live = a.live;
    s.recording = a.recording;
    s.busy = a.isBusy();
    s.ending = a.ending;
    s.closing = a.closing;
    s.installing = a.installing;
    s.headsetRecording = a.headsetRecording;
    s.headsetCaptureId = a.headsetCaptureId;
    s.pendingDestination = a.pendingDestination;
    s.lastCapturePath = a.lastCapturePath;
    s.status = a.status;
    s.detail = a.detail;
    s.lastShellState = a.lastShellState;
    return s;
}

// The reverse of read() except for busy and lastShellState: a change to either in the snapshot is
// dropped. Busy is brought about with hold() instead.
void AppProbe::write(App& a, const WindowState& s) {
    a.active = s.active;
    a.live = s.live;
    a.recording = s.recording;
    a.ending = s.ending;
    a.closing = s.closing;
    a.installing = s.installing;
    a.headsetRecording = s.headsetRecording;
    a.headsetCaptureId = s.headsetCaptureId;
    a.pendingDestination = s.pendingDestination;
    a.lastCapturePath = s.lastCapturePath;
    a.status = s.status;
    a.detail = s.detail;
}

// An install hold is also remembered in installHold, which clearHolds() sets back to 0 along with
// the holds themselves.
int AppProbe::hold(App& a, BusyWork work) {
    const int id = a.markBusy(work);
    if (work == BusyWork::install) a.installHold = id;
    return id;
}

void AppProbe::useClock(App& a, std::uint64_t (*clock)()) { a.shellClock = clock; }
void AppProbe::refresh(App& a) { a.refresh(); }
bool AppProbe::hasSampleMedia(App& a) { return a.sampleMedia != nullptr; }
void AppProbe::setRecordingOnly(App& a, bool on) { a.settings.recordingOnly = on; }
Settings& AppProbe::settings(App& a) { return a.settings; }
void AppProbe::showPictures(App& a, std::shared_ptr<Media> media) { a.sampleMedia = std::move(media); }
void AppProbe::addJob(App& a, std::future<void> job) { a.jobs.push_back(std::move(job)); }
bool AppProbe::frameWaiting(App& a) { return a.frameFlag.load(); }
void AppProbe::useHighContrast(App& a, bool (*query)()) { a.highContrastQuery = query; }
void AppProbe::usePictureDrawer(App& a, void (*drawer)(HDC, const RECT&, const Frame&, int)) {
    a.pictureDrawer = drawer;
}
void AppProbe::job(App& a, int hold, std::function<Event()> body) { a.job(hold, std::move(body)); }
void AppProbe::clearHolds(App& a) {
    a.clearBusy();
    a.installHold = 0;
}

} // namespace vn

namespace vt {

namespace {

// Work for the window thread, run by a message hook when the probe message comes out of
// its queue (so after everything posted before it).
struct Work {
    // Lets withdraw() find this entry wherever it stands, since entries ahead of it may have been
    // taken meanwhile.
    std::uint64_t id = 0;
    std::packaged_task<void()> task;
};
// Guards both work and lastWork, which the test's thread and the window thread use.
std::mutex workMutex;
std::deque<Work> work;
std::uint64_t lastWork = 0;
// A registered message gets a number outside the WM_APP range, so it can't be taken for one of the
// window's own messages.
const UINT probeMessage = RegisterWindowMessageW(L"VantelleTestProbe");
HHOOK hook = nullptr;
// Nothing sets this back to zero: it runs on from one driver to the next, so a test has to compare
// two readings.
std::atomic<int> eventCount{0};

// The PM_REMOVE test matters because a peek that leaves the message in the queue calls the hook
// too; without it one message would count twice or use up two tasks.
LRESULT CALLBACK onGetMessage(int code, WPARAM removed, LPARAM lParam) {
    const MSG* msg = reinterpret_cast<const MSG*>(lParam);
    if (code == HC_ACTION && removed == PM_REMOVE && msg->message == vn::WM_APP_EVENT) ++eventCount;
    if (code == HC_ACTION && removed == PM_REMOVE && msg->message == probeMessage) {
        // One task per probe message: a task queued meanwhile waits for its own message, so it
        // runs after whatever was posted before that message.
        std::packaged_task<void()> task;
        {
            // The lock covers only the removal. Held during the task, it would block withdraw(),
            // and onWindow() could not notice that a task hangs.
            std::lock_guard lock(workMutex);
            if (!work.empty()) {
                task = std::move(work.front().task);
                work.pop_front();
            }
        }
        // A withdrawn task leaves its probe message behind. If that finds the queue empty, task is
        // still the default one, and calling it would throw.
        if (task.valid()) task();
    }
    return CallNextHookEx(hook, code, removed, lParam);
}

// Takes a task back from the queue; false when the window thread has taken it already.
bool withdraw(std::uint64_t id) {
    std::lock_guard lock(workMutex);
    for (auto it = work.begin(); it != work.end(); ++it)
        if (it->id == id) {
            work.erase(it);
            return true;
        }
    return false;
}

} // namespace

AppDriver::AppDriver(bool demo, std::wstring action) {
    redirectAppData(L"window");
    start(demo, std::move(action));
}

AppDriver::AppDriver(const vn::Settings& stored) {
    redirectAppData(L"window");
    // Stored after the redirection and before start(), so the settings are on disk before the App
    // is constructed.
    vn::saveSettings(stored);
    start(false, L"");
}

void AppDriver::start(bool demo, std::wstring action) {
    std::promise<void> ready;
    auto started = ready.get_future();
    // demo and action are copied because the thread outlives this call; ready can be a reference
    // because start() waits for it below.
    thread = std::thread([this, demo, action, &ready] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        threadId = GetCurrentThreadId();
        hook = SetWindowsHookExW(WH_GETMESSAGE, onGetMessage, nullptr, threadId);
        {
            vn::App app;
            appPointer = &app;
            ready.set_value();
            app.run(GetModuleHandleW(nullptr), SW_SHOWNORMAL, demo, nullptr, action);
            // Copied before appPointer becomes null, as waitForEnd() takes that null for the end:
            // once it returns true, final is complete.
            final = vn::AppProbe::read(app);
            appPointer = nullptr;
        }
        UnhookWindowsHookEx(hook);
        CoUninitialize();
    });
    started.wait();
    try {
        // 400 tries of 25 ms give the window about ten seconds to appear.
        for (int i = 0; i < 400 && !hwnd; ++i) {
            Sleep(25);
            hwnd = findWindow(L"VantelleWindow", L"Vantelle");
        }
        if (!hwnd) throw std::runtime_error("the main window did not open");
        // An empty task as a round trip: when it returns, the window thread is serving its queue
        // and has taken what was posted before.
        onWindow([](vn::App&) {});
    } catch (...) {
        // The thread writes into this driver: it ends before the failure leaves.
        PostThreadMessageW(threadId, WM_QUIT, 0, 0);
        // The destructor does not run when a constructor throws, and destroying a std::thread that
        // is still joinable ends the process.
        thread.join();
        throw;
    }
}

// Asks the window to close, gives it 30 seconds, then reports a test failure and destroys the
// window. Exceptions from state() and onWindow() are caught because none may leave a destructor.
AppDriver::~AppDriver() {
    if (thread.joinable()) {
        if (IsWindow(hwnd)) PostMessageW(hwnd, WM_CLOSE, 0, 0);
        if (!waitForEnd(30000)) {
            // A test that left the window waiting for work that never ends: still end the thread.
            std::string why = "?";
            try {
                const vn::WindowState s = state();
                why = std::string("active ") + (s.active ? "1" : "0") + " busy " + (s.busy ? "1" : "0") + " closing " +
                      (s.closing ? "1" : "0") + " status " + vn::toUtf8(s.status);
            } catch (const std::exception& e) {
                why = e.what();
            }
            ADD_FAILURE() << "the window did not close by itself: " << why;
            HWND h = hwnd;
            try {
                // DestroyWindow works only on the thread that created the window, so it goes
                // through onWindow().
                onWindow([h](vn::App&) { DestroyWindow(h); });
            } catch (const std::exception&) {
            }
        }
        thread.join();
    }
}

bool AppDriver::waitForEnd(DWORD limitMs) {
    for (DWORD waited = 0; waited < limitMs; waited += 20) {
        // Both conditions are needed: the window disappears before run() has returned and the
        // final state has been read.
        if (!IsWindow(hwnd) && appPointer == nullptr) return true;
        Sleep(20);
    }
    return false;
}

int AppDriver::eventMessages() const { return eventCount.load(); }

// Calls App::post() on the caller's thread, unlike onWindow(). The App must still be running,
// since appPointer is null afterwards.
void AppDriver::post(vn::Event event) { appPointer.load()->post(std::move(event)); }

// Blocks until f has run on the window thread. Never call it from that thread, for instance inside
// another task: it would wait for a message that only it could fetch.
void AppDriver::onWindow(const std::function<void(vn::App&)>& f) {
    vn::App* a = appPointer.load();
    std::packaged_task<void()> task([f, a] { f(*a); });
    std::future<void> done = task.get_future();
    std::uint64_t id = 0;
    {
        std::lock_guard lock(workMutex);
        id = ++lastWork;
        // Queued before the message is posted: the other way round, the hook could find an empty
        // queue and the task would be left without a message.
        work.push_back({id, std::move(task)});
    }
    // f holds the caller's references: it may not run once this has returned, under this
    // window or the next test's.
    if (!PostMessageW(hwnd, probeMessage, 0, 0)) {
        withdraw(id);
        throw std::runtime_error("the window is gone");
    }
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        // A successful withdraw() means f never started, so throwing is enough. Otherwise f is
        // already running and gets another 30 seconds, about 60 in all, before the process is
        // aborted.
        if (!withdraw(id) && done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            // It runs on the window thread and does not end: nothing may return past it.
            std::fputs("the window thread hangs in a test's task\n", stderr);
            std::abort();
        }
        throw std::runtime_error("the window thread did not answer");
    }
    // Rethrows on the test's thread whatever f threw on the window thread.
    done.get();
}

vn::WindowState AppDriver::state() {
    vn::WindowState s;
    onWindow([&s](vn::App& a) { s = vn::AppProbe::read(a); });
    return s;
}

// Reading, changing, writing back and refreshing happen in one task, so no other queued message is
// handled between the read and the write.
void AppDriver::write(const std::function<void(vn::WindowState&)>& change) {
    onWindow([&change](vn::App& a) {
        vn::WindowState s = vn::AppProbe::read(a);
        change(s);
        vn::AppProbe::write(a, s);
        vn::AppProbe::refresh(a);
    });
}

// The condition is tested before the limit, so it is tested at least once: a limit of 100 tests at
// 0, 50 and 100. Only the sleeps count; state() can itself wait much longer, or throw.
bool AppDriver::waitFor(const std::function<bool(const vn::WindowState&)>& done, DWORD limitMs) {
    for (DWORD waited = 0;; waited += 50) {
        if (done(state())) return true;
        if (waited >= limitMs) return false;
        Sleep(50);
    }
}

LRESULT AppDriver::sendVerb(const std::wstring& verb) {
    COPYDATASTRUCT data{};
    data.dwData = 0x564E4143;
    // The size is in bytes and includes the closing null: a verb of four letters gives (4 + 1) * 2
    // = 10.
    data.cbData = static_cast<DWORD>((verb.size() + 1) * sizeof(wchar_t));
    data.lpData = const_cast<wchar_t*>(verb.c_str());
    DWORD_PTR result = 0;
    // Sent rather than posted, because the receiver may read the data only during the call and
    // verb belongs to the caller.
    SendMessageTimeoutW(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL, 30000, &result);
    return static_cast<LRESULT>(result);
}

// Returns before the click is handled. A following state() still sees its direct effect, because
// its probe message is queued behind this one.
void AppDriver::click(int id) { PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }

void AppDriver::press(int key, std::initializer_list<int> held) {
    // Posted keys leave the thread's key state alone: set it as the keyboard would.
    auto hold = [&](bool down) {
        // SetKeyboardState changes the table of the calling thread, so it has to be called on the
        // window thread. The release is a task too and comes out of the queue after both key
        // messages.
        onWindow([&](vn::App&) {
            BYTE keys[256] = {};
            GetKeyboardState(keys);
            // The high bit, 0x80, means the key is down. Other keys keep the state just read.
            for (int k : held) keys[k] = down ? 0x80 : 0;
            SetKeyboardState(keys);
        });
    };
    hold(true);
    PostMessageW(hwnd, WM_KEYDOWN, static_cast<WPARAM>(key), 1);
    // Repeat count 1, plus bits 30 and 31, which mark a key that was down and is now released.
    PostMessageW(hwnd, WM_KEYUP, static_cast<WPARAM>(key), 1 | 0xC0000000);
    hold(false);
}

bool AppDriver::boxShown(const std::wstring& title) { return findWindow(L"#32770", title) != nullptr; }

// The limit covers only the wait for the box to appear. True means the button was posted to it,
// even if the box is still there afterwards.
bool AppDriver::answerBox(const std::wstring& title, int button, DWORD limitMs) {
    for (DWORD waited = 0; waited < limitMs; waited += 25) {
        if (HWND box = findWindow(L"#32770", title)) {
            PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
            // Waits up to ten seconds for the box to go, so that a next call with the same title
            // doesn't find this one again.
            for (int i = 0; i < 400 && IsWindow(box); ++i) Sleep(25);
            return true;
        }
        Sleep(25);
    }
    return false;
}

// Without a preview child the handle is null, and windowPixels() returns an empty frame.
vn::Frame previewPixels(HWND window) {
    return windowPixels(FindWindowExW(window, nullptr, L"VantellePreview", nullptr));
}

vn::Frame windowPixels(HWND target) {
    vn::Frame f;
    RECT r{};
    if (!target || !GetClientRect(target, &r)) return f;
    f.width = r.right;
    f.height = r.bottom;
    HDC screen = GetDC(target);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = f.width;
    // A negative height makes the rows run from top to bottom, so the first pixel is the top left
    // one.
    info.bmiHeader.biHeight = -f.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, f.width, f.height, screen, 0, 0, SRCCOPY);
    // Rows of 32-bit pixels need no padding: 200 by 100 gives 80000 bytes. The copy must come
    // before DeleteObject, which frees bits.
    f.pixels.assign(static_cast<std::uint8_t*>(bits), static_cast<std::uint8_t*>(bits) + f.width * f.height * 4);
    // GDI does not keep a meaningful alpha in the fourth byte, so it is set to opaque.
    for (std::size_t i = 3; i < f.pixels.size(); i += 4) f.pixels[i] = 255;
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(target, screen);
    return f;
}

// How many distinct colours the middle row of a picture has (a test pattern has many).
int colours(const vn::Frame& f) {
    std::vector<std::uint32_t> seen;
    const int y = f.height / 2;
    // Looks at every fourth pixel, so a row 200 wide yields at most 50 colours. An empty frame
    // skips the loop and gives 0.
    for (int x = 0; x < f.width; x += 4) {
        const std::uint8_t* p = &f.pixels[(static_cast<std::size_t>(y) * f.width + x) * 4];
        const std::uint32_t c = p[0] | p[1] << 8 | p[2] << 16;
        if (std::find(seen.begin(), seen.end(), c) == seen.end()) seen.push_back(c);
    }
    return static_cast<int>(seen.size());
}

std::shared_ptr<vn::Media> mediaWithAPicture() {
    const std::string ts = readAll(dataFolder() / L"media" / L"red-blue.ts");
    auto media = std::make_shared<vn::Media>(30);
    vn::TsDemuxer demuxer;
    // Set before push(), which feeds it. It refers to the local media, so the demuxer must not
    // outlive this function.
    demuxer.onVideo = [&](const std::vector<std::uint8_t>& unit, std::int64_t) { media->decode(unit, -1); };
    demuxer.push(reinterpret_cast<const std::uint8_t*>(ts.data()), ts.size());
    demuxer.flush();
    return media;
}

// Searches children at all depths, unlike GetDlgItem, which looks at direct children only. The
// first match ends the search; null when there is none.
HWND control(HWND window, int id) {
    struct Search {
        int id;
        HWND found;
    } search{id, nullptr};
    EnumChildWindows(
        window,
        [](HWND h, LPARAM p) -> BOOL {
            auto* s = reinterpret_cast<Search*>(p);
            if (GetDlgCtrlID(h) != s->id) return TRUE;
            s->found = h;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Finds a top-level window of this process only, so another running copy with the same class and
// title is not picked up. Reading a title in the own process sends a message, so this waits while
// the thread that owns the window is not serving messages.
HWND findWindow(const wchar_t* className, const std::wstring& title) {
    struct Search {
        const wchar_t* className;
        const std::wstring* title;
        HWND found;
    } search{className, &title, nullptr};
    EnumWindows(
        [](HWND h, LPARAM p) -> BOOL {
            auto* s = reinterpret_cast<Search*>(p);
            DWORD pid = 0;
            GetWindowThreadProcessId(h, &pid);
            wchar_t cls[64] = {}, text[256] = {};
            GetClassNameW(h, cls, 64);
            // Holds 255 characters and the null; a longer title is cut and so does not match.
            GetWindowTextW(h, text, 256);
            if (pid == GetCurrentProcessId() && *s->title == text && wcscmp(cls, s->className) == 0) {
                s->found = h;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::vector<std::wstring> openMenu() {
    std::vector<std::wstring> items;
    // #32768 is the system's class for popup menus, whose windows have no title.
    HWND popup = findWindow(L"#32768", L"");
    if (!popup) return items;
    HMENU menu = reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0));
    for (int i = 0; menu && i < GetMenuItemCount(menu); ++i) {
        wchar_t text[512] = {};
        GetMenuStringW(menu, i, text, 512, MF_BYPOSITION);
        // Entries without text, such as separators, are kept as empty strings, so an index here
        // equals the position in the menu.
        items.push_back(text);
    }
    return items;
}

} // namespace vt
