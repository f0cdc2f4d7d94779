// The window where its work meets modal steps, shutdown and failures: a dialog returning to
// a destroyed or ending window, an answer box while closing, a slow Finalize, the shell's
// retry and icons, the end of the Windows session, failures without words, and events still
// queued when the window goes.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <new>
#include <stdexcept>
#include <vector>

#include "app/app.h"
#include "app/app_driver.h"
#include "app/capture_rules.h"
#include "link/captures.h"
#include "link/helpers.h"
#include "support/jumplist.h"
#include "support/save_dialog.h"
#include "session/media.h"
#include "support/test_support.h"

// Allocations of this program, so that a test can see one freed.
namespace {
std::atomic<std::size_t> watchedSize{0};  // the last allocation of exactly this size...
std::atomic<void*> watched{nullptr};
std::atomic<bool> watchedFreed{false};    // ...was freed
std::atomic<DWORD> throwOnThread{0};      // the next allocation of this thread throws an int
} // namespace

void* operator new(std::size_t n) {
    if (const DWORD thread = throwOnThread.load(); thread != 0 && thread == GetCurrentThreadId()) {
        throwOnThread = 0;
        throw 42;
    }
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    if (n == watchedSize.load()) {
        watched = p;
        watchedFreed = false;
    }
    return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept {
    if (p && p == watched.load()) watchedFreed = true;
    std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

namespace fs = std::filesystem;
using vn::WindowState;

bool pictureShown(const WindowState& s) { return s.status == L"Sample video \u00B7 Silent preview" && s.live; }

void waitForPicture(vt::AppDriver& driver) {
    ASSERT_TRUE(driver.waitFor(pictureShown));
    ASSERT_TRUE(driver.waitFor([&](const WindowState&) { return vt::colours(vt::previewPixels(driver.window())) > 20; }));
}

// With the sample's picture shown, a click on Record (201) or Screenshot (202) opens its save
// dialog, held open until the test lets it answer `chosen`.
void openHeldDialog(vt::AppDriver& driver, vt::SaveDialog& dialog, int button, const fs::path& chosen) {
    ASSERT_NO_FATAL_FAILURE(waitForPicture(driver));
    dialog.answer(chosen);
    dialog.hold();
    ASSERT_TRUE(driver.waitFor([&](const WindowState&) { return IsWindowEnabled(vt::control(driver.window(), button)); }));
    driver.click(button);
    ASSERT_TRUE(dialog.waitShown(1));
}

// Timer messages the window thread takes for the main window, counted by a hook of its own.
std::atomic<int> ticks{0};
HWND tickedWindow = nullptr;
LRESULT CALLBACK countTicks(int code, WPARAM removed, LPARAM lParam) {
    const MSG* m = reinterpret_cast<const MSG*>(lParam);
    if (code == HC_ACTION && removed == PM_REMOVE && m->message == WM_TIMER && m->hwnd == tickedWindow) ++ticks;
    return CallNextHookEx(nullptr, code, removed, lParam);
}
class TickCounter {
public:
    explicit TickCounter(HWND window) {
        tickedWindow = window;
        hook_ = SetWindowsHookExW(WH_GETMESSAGE, countTicks, nullptr, GetWindowThreadProcessId(window, nullptr));
    }
    ~TickCounter() { UnhookWindowsHookEx(hook_); }
    // Waits until `count` more ticks were taken; false when they did not come.
    bool waitTicks(int count, DWORD limitMs = 10000) const {
        const int until = ticks.load() + count;
        for (DWORD waited = 0; waited < limitMs; waited += 10, Sleep(10))
            if (ticks.load() >= until) return true;
        return false;
    }

private:
    HHOOK hook_ = nullptr;
};

// The capture menu's save dialog returns to a window destroyed meanwhile (an update's
// WM_CLOSE while it was open): no download starts for it.
TEST(WindowFaults, ModalStepReturningToADestroyedWindowStartsNothing) {
    vn::Settings usb;
    usb.usb = true;  // a download would need no route
    vt::AppDriver driver(usb);
    vt::SaveDialog dialog;
    const fs::path chosen = vt::freshFolder(L"gone") / L"clip.mp4";
    dialog.answer(chosen);
    dialog.hold();
    const std::string name = vn::newCaptureId("mp4");
    driver.post(vn::Event{vn::EventType::info, vn::listingText({vn::Capture{name, 4u << 20, 0, ""}})});
    HWND popup = nullptr;
    for (int i = 0; i < 400 && !popup; ++i, Sleep(25)) popup = vt::findWindow(L"#32768", L"");
    ASSERT_NE(popup, nullptr);
    for (WPARAM key : {WPARAM{VK_DOWN}, WPARAM{VK_RETURN}}) {
        PostMessageW(driver.window(), WM_KEYDOWN, key, 0);
        PostMessageW(driver.window(), WM_KEYUP, key, 0);
    }
    ASSERT_TRUE(dialog.waitShown(1));
    PostMessageW(driver.window(), WM_CLOSE, 0, 0);
    for (int i = 0; i < 400 && IsWindow(driver.window()); ++i) Sleep(25);
    ASSERT_FALSE(IsWindow(driver.window()));
    dialog.release();
    ASSERT_TRUE(driver.waitForEnd(20000));
    const WindowState end = driver.finalState();
    EXPECT_FALSE(end.busy);
    EXPECT_NE(end.status, L"Downloading and verifying capture\u2026");
    EXPECT_FALSE(fs::exists(chosen));
}

// The installer's answer box stays open while the window closes, and the window goes once
// it is answered.
TEST(WindowFaults, InstallAnswerStaysUntilReadWhileClosing) {
    struct Row {
        int type;
        const char* text;
        const wchar_t* title;
    };
    for (const Row& row : {Row{vn::EventType::info, "INSTALLED\nVersion 3 is ready.", L"Vantelle is ready on your headset"},
                           Row{vn::EventType::error, "The headset refused the app.",
                               L"Could not install Vantelle on the headset"}}) {
        vt::AppDriver driver;
        TickCounter timer(driver.window());
        int hold = 0;
        driver.onWindow([&](vn::App& app) { hold = vn::AppProbe::hold(app, vn::BusyWork::install); });
        driver.write([](WindowState& s) { s.installing = true; });
        PostMessageW(driver.window(), WM_CLOSE, 0, 0);
        ASSERT_TRUE(driver.waitFor([](const WindowState& s) { return s.closing; })) << vn::toUtf8(row.title);
        driver.post(vn::Event{row.type, row.text, hold});
        HWND box = nullptr;
        for (int i = 0; i < 400 && !box; ++i, Sleep(25)) box = vt::findWindow(L"#32770", row.title);
        ASSERT_NE(box, nullptr) << vn::toUtf8(row.title);
        const bool ticked = timer.waitTicks(6);  // the timer runs inside the box's loop
        EXPECT_TRUE(IsWindow(driver.window())) << vn::toUtf8(row.title);
        EXPECT_TRUE(IsWindow(box)) << vn::toUtf8(row.title);
        EXPECT_TRUE(ticked) << vn::toUtf8(row.title);
        EXPECT_TRUE(driver.answerBox(row.title, IDOK)) << vn::toUtf8(row.title);
        EXPECT_TRUE(driver.waitForEnd(10000)) << vn::toUtf8(row.title);
    }
}

// End while Record's save dialog is open: the file chosen afterwards starts no recording.
TEST(WindowFaults, RecordAfterItsDialogRefusesAnEndingSession) {
    vt::AppDriver driver(true);
    vt::SaveDialog dialog;
    const fs::path chosen = vt::freshFolder(L"ending") / L"late.mp4";
    ASSERT_NO_FATAL_FAILURE(openHeldDialog(driver, dialog, 201, chosen));
    // The end was asked for and has not arrived yet.
    driver.write([](WindowState& s) { s.ending = true; });
    dialog.release();
    ASSERT_TRUE(driver.waitFor([](const WindowState& w) { return w.recording || !w.detail.empty(); }, 10000));
    const WindowState s = driver.state();
    EXPECT_FALSE(s.recording);
    EXPECT_EQ(s.detail, L"The connection ended before recording started.");
    EXPECT_NE(s.status, L"Recording on this PC");
    driver.write([](WindowState& w) { w.ending = false; });
    driver.click(200);
    ASSERT_TRUE(driver.waitFor([](const WindowState& w) { return !w.active; }));
    EXPECT_FALSE(fs::exists(chosen));
}

// A close while Screenshot's save dialog is open: the file chosen afterwards is not
// written, whether the window is gone by then or still finishing other work.
TEST(WindowFaults, ScreenshotAfterItsDialogRefusesAClosingWindow) {
    for (const bool destroyed : {true, false}) {
        const char* row = destroyed ? "destroyed" : "closing";
        vt::AppDriver driver(true);
        vt::SaveDialog dialog;
        if (!destroyed)  // a job of its own keeps the window
            driver.onWindow([](vn::App& app) { vn::AppProbe::hold(app, vn::BusyWork::listing); });
        const fs::path chosen = vt::freshFolder(L"shot-closing") / L"late.png";
        ASSERT_NO_FATAL_FAILURE(openHeldDialog(driver, dialog, 202, chosen)) << row;
        PostMessageW(driver.window(), WM_CLOSE, 0, 0);
        if (destroyed) {
            for (int i = 0; i < 400 && IsWindow(driver.window()); ++i) Sleep(25);
            ASSERT_FALSE(IsWindow(driver.window()));
        } else {
            ASSERT_TRUE(driver.waitFor([](const WindowState& w) { return w.closing && !w.active; })) << row;
        }
        dialog.release();
        if (!destroyed) {
            driver.onWindow([](vn::App&) {});  // the dialog has returned
            driver.onWindow([](vn::App& app) { vn::AppProbe::clearHolds(app); });
        }
        // The window's end waits for every job, so a screenshot started would be written by now.
        ASSERT_TRUE(driver.waitForEnd(20000)) << row;
        EXPECT_FALSE(fs::exists(chosen)) << row;
    }
}

// Finalize can take seconds on Windows: the window keeps answering meanwhile.
TEST(WindowFaults, WindowAnswersWhileARecordingIsFinalised) {
    vt::AppDriver driver(true);
    waitForPicture(driver);
    vt::FinalizeHold finalize;  // released before the window closes
    driver.sendVerb(L"start-recording");
    const std::wstring destination = driver.state().pendingDestination;
    ASSERT_FALSE(destination.empty());
    Sleep(800);
    driver.click(201);  // stop
    ASSERT_TRUE(finalize.waitEntered());
    auto answered = std::async(std::launch::async, [&] {
        driver.onWindow([](vn::App& app) { vn::AppProbe::refresh(app); });  // reads hasFrame and isRecording
        return driver.state();
    });
    const bool free = answered.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(free) << "the window thread waited for Finalize";
    if (free) {
        // New pictures are decoded and shown meanwhile, and none goes into the writer.
        const vn::Frame shown = vt::previewPixels(driver.window());
        EXPECT_TRUE(driver.waitFor(
            [&](const WindowState&) { return vt::previewPixels(driver.window()).pixels != shown.pixels; }, 10000));
        const WindowState during = driver.state();
        EXPECT_TRUE(during.detail.empty()) << vn::toUtf8(during.detail);
        EXPECT_TRUE(during.busy);
        EXPECT_FALSE(during.recording);
        EXPECT_EQ(during.status, L"Finalizing recording\u2026");
    }
    finalize.release();
    answered.get();
    ASSERT_TRUE(driver.waitFor([&](const WindowState& w) { return w.lastCapturePath == destination && !w.busy; }));
    EXPECT_EQ(vn::toUtf8(driver.state().detail), "Saved \u00B7 " + vn::toUtf8(fs::path(destination).filename().wstring()));
    EXPECT_GT(fs::file_size(destination), 10000u);
    EXPECT_TRUE(driver.state().active);  // the sample plays on
}

std::atomic<std::uint64_t> fakeNow{1000000};
std::uint64_t fakeClock() { return fakeNow.load(); }

// A failed commit's retry ends once the window is back at the committed state, so the next
// change is committed at once instead of after a stale wait.
TEST(WindowFaults, ShellRetryEndsAtTheCommittedState) {
    vt::JumpList list;
    vt::AppDriver driver;
    ASSERT_EQ(list.committed().size(), 2u);  // idle
    driver.onWindow([](vn::App& app) { vn::AppProbe::useClock(app, &fakeClock); });
    list.fail(L"CommitList");
    driver.click(223);
    ASSERT_TRUE(driver.waitFor(pictureShown));
    list.fail(L"");
    driver.click(200);  // back to idle, the state last committed; the clock stands still
    ASSERT_TRUE(driver.waitFor([](const WindowState& w) { return !w.active; }));
    list.clear();
    driver.click(223);
    EXPECT_TRUE(driver.waitFor([&](const WindowState&) { return list.committed().size() == 4; }, 20000));
    driver.click(200);
    ASSERT_TRUE(driver.waitFor([](const WindowState& w) { return !w.active; }));
}

HICON windowIcon(HWND w, WPARAM kind) { return reinterpret_cast<HICON>(SendMessageW(w, WM_GETICON, kind, 0)); }

// Without a taskbar object the badge icons are made once for a state, not at every refresh.
TEST(WindowFaults, BadgeIconsAreMadeOnceWithoutATaskbar) {
    vt::TaskbarClass noTaskbar(L"C:\\windows\\system32\\vt-missing-taskbar.dll");
    vt::AppDriver driver(true);
    waitForPicture(driver);
    SendMessageW(driver.window(), RegisterWindowMessageW(L"TaskbarButtonCreated"), 0, 0);
    const HICON big = windowIcon(driver.window(), ICON_BIG), small = windowIcon(driver.window(), ICON_SMALL);
    ASSERT_NE(big, nullptr);
    for (int i = 0; i < 3; ++i) driver.onWindow([](vn::App& app) { vn::AppProbe::refresh(app); });
    EXPECT_EQ(windowIcon(driver.window(), ICON_BIG), big);
    EXPECT_EQ(windowIcon(driver.window(), ICON_SMALL), small);
}

// Signing out while the open recording cannot be moved into place: the session still
// stops and the failure is shown.
TEST(WindowFaults, EndOfTheWindowsSessionRunsEveryStepWhenFinishingFails) {
    vt::AppDriver driver(true);
    vt::SaveDialog dialog;
    waitForPicture(driver);
    const fs::path chosen = vt::freshFolder(L"endsession") / L"taken.mp4";
    fs::create_directory(chosen);  // a folder where the recording should go: the move fails
    dialog.answer(chosen);
    ASSERT_TRUE(driver.waitFor([&](const WindowState&) { return IsWindowEnabled(vt::control(driver.window(), 201)); }));
    driver.click(201);
    ASSERT_TRUE(driver.waitFor([](const WindowState& w) { return w.recording; }));
    Sleep(500);
    SendMessageW(driver.window(), WM_ENDSESSION, TRUE, 0);
    const WindowState s = driver.state();
    EXPECT_FALSE(s.recording);
    EXPECT_TRUE(s.detail.starts_with(L"Could not move finished recording. Recover it at ")) << vn::toUtf8(s.detail);
    EXPECT_TRUE(driver.waitFor([](const WindowState& w) { return !w.active; }, 20000));  // the sample was stopped
}

// Failures that carry no sentence of their own are shown as one, and no window procedure
// lets them out: a job's, and a scroll of the settings panel.
TEST(WindowFaults, FailuresWithoutWordsAreShown) {
    vt::AppDriver driver;
    driver.onWindow([](vn::App& app) {
        const int hold = vn::AppProbe::hold(app, vn::BusyWork::listing);
        vn::AppProbe::job(app, hold, []() -> vn::Event { throw 42; });
    });
    ASSERT_TRUE(driver.waitFor([](const WindowState& w) { return !w.busy; }, 10000));
    EXPECT_EQ(vn::toUtf8(driver.state().detail), vn::unexpectedFailure);
    EXPECT_TRUE(IsWindow(driver.window()));

    driver.write([](WindowState& w) { w.detail.clear(); });
    HWND panel = GetParent(vt::control(driver.window(), 207));
    driver.onWindow([&](vn::App&) {
        throwOnThread = GetCurrentThreadId();  // the scroll's layout allocates
        SendMessageW(panel, WM_VSCROLL, SB_LINEDOWN, 0);
        throwOnThread = 0;
    });
    EXPECT_EQ(vn::toUtf8(driver.state().detail), vn::unexpectedFailure);
}

// The device contexts that the preview's paints gave the drawing of the picture.
std::vector<HDC> failedPaints;
void failingDrawer(HDC dc, const RECT&, const vn::Frame&, int) {
    failedPaints.push_back(dc);
    throw std::runtime_error("The picture could not be drawn.");
}

// The preview's paint fails after BeginPaint: the failure is shown once, the paint still
// ends (the next paint gets the same device context back), and showing the failure does not
// make the preview paint, and fail, again and again.
TEST(WindowFaults, AFailingPreviewPaintIsShownAndEnded) {
    vt::AppDriver driver;
    TickCounter timer(driver.window());
    HWND preview = FindWindowExW(driver.window(), nullptr, L"VantellePreview", nullptr);
    driver.onWindow([&](vn::App& app) {
        const std::shared_ptr<vn::Media> media = vt::mediaWithAPicture();
        ASSERT_TRUE(media->hasFrame());
        failedPaints.clear();
        vn::AppProbe::usePictureDrawer(app, &failingDrawer);
        vn::AppProbe::showPictures(app, media);
        InvalidateRect(preview, nullptr, FALSE);
    });
    ASSERT_TRUE(driver.waitFor([](const WindowState& w) { return w.detail == L"The picture could not be drawn."; }, 10000));
    // A second of the window's own time: a preview painting without end starves its timer.
    EXPECT_TRUE(timer.waitTicks(20)) << "the timer did not run";
    std::size_t painted = 0;
    driver.onWindow([&](vn::App&) { painted = failedPaints.size(); });
    // An exposure of the window may paint it again now and then, each paint failing once;
    // a failure that invalidates the preview again paints it hundreds of times a second.
    EXPECT_LE(painted, 5u);
    for (int i = 0; i < 3; ++i)
        driver.onWindow([&](vn::App&) { RedrawWindow(preview, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW); });
    std::vector<HDC> dcs;
    driver.onWindow([&](vn::App& app) {
        dcs = failedPaints;
        vn::AppProbe::showPictures(app, nullptr);
        vn::AppProbe::usePictureDrawer(app, &vn::drawPicture);
    });
    ASSERT_GE(dcs.size(), painted + 3);
    for (std::size_t i = 1; i < dcs.size(); ++i) EXPECT_EQ(dcs[i], dcs[0]) << "paint " << i << " got another context";
}

// An event posted to the window as it goes is freed with the window, not left behind.
TEST(WindowFaults, EventsQueuedAsTheWindowGoesAreFreed) {
    vt::AppDriver driver;
    const std::size_t size = 777777;
    watchedSize = size + 1;
    driver.onWindow([&](vn::App& app) {
        PostMessageW(driver.window(), WM_CLOSE, 0, 0);
        app.post(vn::Event{vn::EventType::info, std::string(size, 'x')});
    });
    ASSERT_TRUE(driver.waitForEnd(10000));
    watchedSize = 0;
    EXPECT_NE(watched.load(), nullptr);
    EXPECT_TRUE(watchedFreed.load());
}

} // namespace
