// The window's own handling, driven in this process as a user, the shell and Windows would
// reach it: the timer, the messages it owns, closing, keys, full screen, the layout, the
// placeholder and the theme; states are read back on the window thread.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app_driver.h"
#include "app/drawn_text.h"
#include "link/helpers.h"
#include "session/event.h"
#include "session/frame.h"
#include "session/media.h"
#include "support/jumplist.h"
#include "support/save_dialog.h"
#include "support/test_support.h"

namespace {

using vn::AppProbe;
using vn::WindowState;
constexpr UINT WM_APP_EVENT = WM_APP + 1;
constexpr UINT WM_APP_CAN_UPDATE = WM_APP + 20;
constexpr UINT WM_APP_UPDATE_FAILED = WM_APP + 21;
constexpr COLORREF accent = RGB(0, 116, 107);

const std::string captureName = "Vantelle-2026-01-02_03-04-05+0100-0F8A1C2B-1111-2222-3333-444455556666.mp4";

bool pictureShown(vt::AppDriver& driver) {
    return driver.waitFor([&](const WindowState& s) {
        return s.live && vt::colours(vt::previewPixels(driver.window())) > 20;
    });
}

bool frameWaiting(vt::AppDriver& driver) {
    bool waiting = false;
    driver.onWindow([&](vn::App& app) { waiting = AppProbe::frameWaiting(app); });
    return waiting;
}

// Paints everything that is due now, so that the pixels read next are the current ones.
void repaint(vt::AppDriver& driver) {
    HWND w = driver.window();
    driver.onWindow([w](vn::App&) {
        RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    });
}

COLORREF pixel(const vn::Frame& f, int x, int y) {
    const std::uint8_t* p = &f.pixels[(static_cast<std::size_t>(y) * f.width + x) * 4];
    return RGB(p[2], p[1], p[0]);
}

bool similar(COLORREF a, COLORREF b, int tolerance) {
    return std::abs(GetRValue(a) - GetRValue(b)) <= tolerance && std::abs(GetGValue(a) - GetGValue(b)) <= tolerance &&
           std::abs(GetBValue(a) - GetBValue(b)) <= tolerance;
}

// A control's rectangle in its parent's client coordinates.
RECT placed(HWND child) {
    RECT r{};
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

RECT clientRect(HWND w) {
    RECT r{};
    GetClientRect(w, &r);
    return r;
}

HWND previewOf(HWND w) { return FindWindowExW(w, nullptr, L"VantellePreview", nullptr); }
HWND panelOf(HWND w) { return FindWindowExW(w, nullptr, L"VantellePanel", nullptr); }

// A job of the window's list that runs until the test lets it end.
struct PendingJob {
    std::promise<void> done;
    explicit PendingJob(vt::AppDriver& driver) {
        driver.onWindow([this](vn::App& app) { AppProbe::addJob(app, done.get_future()); });
    }
    void finish() { done.set_value(); }
};

// ---- Timer ------------------------------------------------------------------------------

// A new picture replaces the status line only on a plain live session; the timer asks with
// the window's own flags.
TEST(WindowTimer, APictureTakesTheStatusLineOnlyWhenTheStateAllows) {
    vt::AppDriver driver;
    struct Row {
        const char* what;
        std::function<void(WindowState&)> change;
        bool hold;
        const wchar_t* status;
        bool replaced;
    };
    const Row rows[] = {
        {"plain live session", nullptr, false, L"Connected", true},
        {"first picture during a job", nullptr, true, L"Waiting for video\u2026", true},
        {"a job's words", nullptr, true, L"Downloading and verifying capture\u2026", false},
        {"recording", [](WindowState& s) { s.recording = true; }, false, L"Recording on this PC", false},
        {"ending", [](WindowState& s) { s.ending = true; }, false, L"Finishing capture and disconnecting\u2026", false},
        {"closing", [](WindowState& s) { s.closing = true; }, false, L"Finishing capture before closing\u2026", false},
    };
    const WindowState blank = driver.state();
    for (const Row& row : rows) {
        driver.onWindow([&](vn::App& app) {
            WindowState s = blank;
            s.active = s.live = true;
            s.status = row.status;
            if (row.change) row.change(s);
            AppProbe::write(app, s);
            if (row.hold) AppProbe::hold(app, vn::BusyWork::download);
        });
        driver.post({vn::EventType::frame, ""});
        ASSERT_TRUE(driver.waitFor([&](const WindowState&) { return !frameWaiting(driver); }, 5000)) << row.what;
        EXPECT_EQ(vn::toUtf8(driver.state().status),
                  vn::toUtf8(row.replaced ? std::wstring(L"Live preview \u00B7 Silent") : row.status))
            << row.what;
        driver.onWindow([&](vn::App& app) {
            AppProbe::clearHolds(app);
            AppProbe::write(app, blank);
        });
    }
}

TEST(WindowTimer, TheSampleVideoKeepsItsOwnStatusOverItsPictures) {
    vt::AppDriver driver(true);
    ASSERT_TRUE(pictureShown(driver));
    // One more picture raised and taken by the timer.
    ASSERT_TRUE(driver.waitFor([&](const WindowState&) { return frameWaiting(driver); }, 5000));
    ASSERT_TRUE(driver.waitFor([&](const WindowState&) { return !frameWaiting(driver); }, 5000));
    EXPECT_EQ(vn::toUtf8(driver.state().status), "Sample video \u00B7 Silent preview");
}

// ---- Messages the window owns -----------------------------------------------------------

// Private memory the process has committed.
std::size_t committedBytes() {
    std::size_t total = 0;
    MEMORY_BASIC_INFORMATION m{};
    for (const char* p = nullptr; VirtualQuery(p, &m, sizeof m) == sizeof m;
         p = static_cast<const char*>(m.BaseAddress) + m.RegionSize)
        if (m.State == MEM_COMMIT && m.Type == MEM_PRIVATE) total += m.RegionSize;
    return total;
}

// The window frees every event it takes from its queue: 50000 events leave not even their
// small records behind (some 3 MiB when they stay).
TEST(WindowMessages, TheWindowFreesTheEventsItTakes) {
    vt::AppDriver driver;
    auto post = [&](int count) {
        for (int batch = 0; batch < count / 5000; ++batch) {
            for (int i = 0; i < 5000; ++i) driver.post({99, ""});
            driver.onWindow([](vn::App&) {});
        }
    };
    post(5000);  // the heap grows once for a full queue
    const std::size_t before = committedBytes();
    post(50000);
    const std::size_t after = committedBytes();
    const std::size_t grown = after > before ? after - before : 0;
    EXPECT_LT(grown, std::size_t{1} << 20) << grown / 1024 << " KiB more committed";
    EXPECT_TRUE(IsWindow(driver.window()));
}

std::atomic<int> accessViolations{0};
LONG CALLBACK countAccessViolation(EXCEPTION_POINTERS* e) {
    if (e->ExceptionRecord->ExceptionCode == EXCEPTION_ACCESS_VIOLATION) ++accessViolations;
    return EXCEPTION_CONTINUE_SEARCH;
}

// An event message without its event is taken and ignored. Wine swallows a fault inside a
// window procedure that another thread's SendMessage reached, so faults are counted as
// they are raised.
TEST(WindowMessages, AnEventMessageWithoutItsEventIsIgnored) {
    vt::AppDriver driver;
    PVOID handler = AddVectoredExceptionHandler(1, &countAccessViolation);
    accessViolations = 0;
    EXPECT_EQ(SendMessageW(driver.window(), WM_APP_EVENT, 0, 0), 0);
    driver.onWindow([](vn::App&) {});
    RemoveVectoredExceptionHandler(handler);
    EXPECT_EQ(accessViolations.load(), 0);
    EXPECT_EQ(driver.state().status, L"Ready to connect");
}

// Sent on the window's own thread: between threads Wine's marshalling of the missing block
// fails before the window procedure runs.
TEST(WindowMessages, ACopyDataWithoutItsBlockIsRefused) {
    vt::AppDriver driver;
    LRESULT answer = TRUE;
    HWND w = driver.window();
    driver.onWindow([&](vn::App&) { answer = SendMessageW(w, WM_COPYDATA, 0, 0); });
    EXPECT_EQ(answer, FALSE);
    EXPECT_EQ(driver.sendVerb(L"activate"), TRUE);
}

// A job that failed leaves the list, shows its words, and the window still closes.
TEST(WindowMessages, AFailedJobLeavesTheListAndTheWindowCloses) {
    vt::AppDriver driver;
    std::promise<void> failed;
    failed.set_exception(std::make_exception_ptr(std::runtime_error("The job failed.")));
    driver.onWindow([&](vn::App& app) { AppProbe::addJob(app, failed.get_future()); });
    ASSERT_TRUE(driver.waitFor([](const WindowState& s) { return s.detail == L"The job failed."; }, 5000));
    PostMessageW(driver.window(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(driver.waitForEnd(10000));
}

TEST(WindowMessages, UpdateRefusalAndFailureTexts) {
    vt::AppDriver driver;
    const std::string refusal = "End streaming and finish saving before installing an update.";
    struct Row {
        const char* what;
        std::function<void(vn::App&)> set;
    };
    const Row rows[] = {
        {"busy", [](vn::App& app) { AppProbe::hold(app, vn::BusyWork::download); }},
        {"recording", [](vn::App& app) {
             WindowState s = AppProbe::read(app);
             s.recording = true;
             AppProbe::write(app, s);
         }},
        {"a job runs", nullptr},
    };
    std::optional<PendingJob> job;
    for (const Row& row : rows) {
        if (row.set) {
            driver.onWindow(row.set);
        } else {
            job.emplace(driver);
        }
        EXPECT_EQ(SendMessageW(driver.window(), WM_APP_CAN_UPDATE, 0, 0), 0) << row.what;
        EXPECT_EQ(vn::toUtf8(driver.state().detail), refusal) << row.what;
        driver.onWindow([](vn::App& app) {
            AppProbe::clearHolds(app);
            WindowState s = AppProbe::read(app);
            s.recording = false;
            s.detail.clear();
            AppProbe::write(app, s);
        });
    }
    EXPECT_EQ(SendMessageW(driver.window(), WM_APP_UPDATE_FAILED, 0, 0), 0);
    EXPECT_EQ(vn::toUtf8(driver.state().detail),
              "The update could not be downloaded or verified. Nothing was installed; you can try again.");
    job->finish();
}

// The shell restarted: the jump list is written again at once, even while a failed commit
// waits for its retry time.
TEST(WindowMessages, TaskbarRestartWritesTheJumpListAgain) {
    vt::JumpList list;
    vt::AppDriver driver;
    static std::uint64_t now = 1000000;
    driver.onWindow([](vn::App& app) { AppProbe::useClock(app, [] { return now; }); });
    const UINT restarted = RegisterWindowMessageW(L"TaskbarButtonCreated");
    using Titles = std::vector<std::string>;
    auto titles = [&] {
        Titles out;
        for (const auto& t : list.committed()) out.push_back(t.title);
        return out;
    };

    list.clear();
    EXPECT_EQ(SendMessageW(driver.window(), restarted, 0, 0), 0);
    EXPECT_EQ(titles(), (Titles{"Open Vantelle", "Start Streaming"}));

    // A change whose commit fails (a job makes the state busy), then the restart long before
    // the retry is due.
    list.clear();
    list.fail(L"CommitList");
    driver.onWindow([](vn::App& app) { AppProbe::hold(app, vn::BusyWork::download); });
    driver.onWindow([](vn::App& app) { AppProbe::refresh(app); });
    EXPECT_TRUE(list.committed().empty());
    list.fail(L"");
    EXPECT_EQ(SendMessageW(driver.window(), restarted, 0, 0), 0);
    EXPECT_EQ(titles(), (Titles{"Open Vantelle"}));
    driver.onWindow([](vn::App& app) { AppProbe::clearHolds(app); });
}

// Explorer restarted while the window streams or records: the new taskbar button gets the
// overlay and its description back, though the window's state did not change.
TEST(WindowMessages, TaskbarRestartPutsTheOverlayBack) {
    vt::JumpList list;  // its log takes the stand-in taskbar list's calls too
    vt::TaskbarClass taskbar(vt::TaskbarClass::standin());
    vt::AppDriver driver(true);
    ASSERT_TRUE(pictureShown(driver));
    const UINT restarted = RegisterWindowMessageW(L"TaskbarButtonCreated");
    EXPECT_EQ(SendMessageW(driver.window(), restarted, 0, 0), 0);  // the first button
    using Overlays = std::vector<std::vector<std::string>>;
    struct Row {
        const wchar_t* verb;
        const char* description;
    };
    for (const Row& row : {Row{nullptr, "Streaming"}, Row{L"start-recording", "Streaming and recording"}}) {
        if (row.verb) {
            driver.sendVerb(row.verb);
            ASSERT_TRUE(driver.state().recording);
        }
        list.clear();
        EXPECT_EQ(SendMessageW(driver.window(), restarted, 0, 0), 0);
        EXPECT_EQ(list.overlays(), (Overlays{{"icon", row.description}})) << row.description;
    }
}

// Windows suspends: the sample video stops as a session would.
TEST(WindowMessages, SuspendStopsTheSampleVideo) {
    vt::AppDriver driver(true);
    ASSERT_TRUE(pictureShown(driver));
    EXPECT_EQ(SendMessageW(driver.window(), WM_POWERBROADCAST, PBT_APMSUSPEND, 0), TRUE);
    ASSERT_TRUE(driver.waitFor([](const WindowState& s) { return !s.active; }, 10000));
    EXPECT_EQ(driver.state().status, L"Disconnected");
}

// ---- Closing ----------------------------------------------------------------------------

// While the window waits to close (here for a job, with the sample video playing and no
// busy hold), nothing new starts.
TEST(WindowClosing, NothingNewStartsWhileTheSampleVideoPlays) {
    vt::AppDriver driver(true);
    ASSERT_TRUE(pictureShown(driver));
    PendingJob job(driver);
    PostMessageW(driver.window(), WM_CLOSE, 0, 0);
    driver.click(220);  // the headset's captures
    driver.click(230);  // installation
    driver.click(224);  // trust: not even its question
    WindowState s = driver.state();
    EXPECT_TRUE(s.closing);
    EXPECT_FALSE(s.busy);
    EXPECT_FALSE(s.installing);
    EXPECT_NE(s.status, L"Reading headset captures\u2026");
    if (driver.boxShown(L"Trust this PC")) {
        ADD_FAILURE() << "the trust question opened";
        driver.answerBox(L"Trust this PC", IDNO);
    }
    // The sample video has ended by now or soon; then neither it nor a session starts again.
    ASSERT_TRUE(driver.waitFor([](const WindowState& w) { return !w.active; }, 10000));
    driver.click(223);
    driver.sendVerb(L"start-stream");
    s = driver.state();
    EXPECT_FALSE(s.active);
    EXPECT_TRUE(IsWindow(driver.window()));
    job.finish();
    EXPECT_TRUE(driver.waitForEnd(10000));
}

// A listing that arrives while the window waits to close opens no menu.
TEST(WindowClosing, AListingThatArrivesOpensNoMenu) {
    vt::AppDriver driver;
    PendingJob job(driver);
    int hold = 0;
    driver.onWindow([&](vn::App& app) { hold = AppProbe::hold(app, vn::BusyWork::listing); });
    PostMessageW(driver.window(), WM_CLOSE, 0, 0);
    vn::Event listing{vn::EventType::info,
                      vn::listingText({{captureName, 3u << 20, 1700000000.5, "/home/steamos/Videos/Vantelle"}})};
    listing.job = hold;
    driver.post(listing);
    const WindowState s = driver.state();
    EXPECT_TRUE(s.closing);
    EXPECT_FALSE(s.busy);
    if (vt::findWindow(L"#32768", L"")) {
        ADD_FAILURE() << "a popup menu opened";
        PostMessageW(driver.window(), WM_KEYDOWN, VK_ESCAPE, 0);
    }
    job.finish();
    EXPECT_TRUE(driver.waitForEnd(10000));
}

// ---- Keys and disabled buttons ----------------------------------------------------------

TEST(WindowKeys, AcceleratorsReachTheirCommands) {
    vt::AppDriver driver(true);
    vt::SaveDialog dialog;  // released before the window closes
    dialog.answer({});      // every dialog is cancelled
    ASSERT_TRUE(pictureShown(driver));
    ASSERT_TRUE(driver.waitFor([&](const WindowState&) { return IsWindowEnabled(vt::control(driver.window(), 201)); }));
    ASSERT_TRUE(driver.waitFor([&](const WindowState&) { return IsWindowEnabled(vt::control(driver.window(), 202)); }));

    driver.press('R', {VK_CONTROL, VK_SHIFT});
    ASSERT_TRUE(dialog.waitShown(1));
    EXPECT_EQ(dialog.shown().at(0).at(1), "mp4");
    driver.press('S', {VK_CONTROL, VK_SHIFT});
    ASSERT_TRUE(dialog.waitShown(2));
    EXPECT_EQ(dialog.shown().at(1).at(1), "png");
    driver.press('R');  // without the modifiers: no command
    driver.onWindow([](vn::App&) {});
    EXPECT_EQ(dialog.shown().size(), 2u);

    HWND panel = panelOf(driver.window());
    driver.press(VK_F9);
    EXPECT_FALSE(IsWindowVisible(panel));
    driver.press(VK_F9);
    EXPECT_TRUE(IsWindowVisible(panel));
    const LONG_PTR style = GetWindowLongPtrW(driver.window(), GWL_STYLE);
    driver.press(VK_F11);
    EXPECT_NE(GetWindowLongPtrW(driver.window(), GWL_STYLE), style);
    driver.press(VK_ESCAPE);
    EXPECT_EQ(GetWindowLongPtrW(driver.window(), GWL_STYLE), style);
}

// Record and Screenshot act only through enabled buttons: a click or a key that reaches a
// disabled one does nothing, although the command itself would run in that state.
TEST(WindowKeys, DisabledRecordAndScreenshotIgnoreTheirCommands) {
    vt::AppDriver driver(true);
    vt::SaveDialog dialog;
    dialog.answer({});
    ASSERT_TRUE(pictureShown(driver));
    HWND record = vt::control(driver.window(), 201), shot = vt::control(driver.window(), 202);
    // Ending: both disabled while the picture is still there.
    driver.write([](WindowState& s) { s.ending = true; });
    ASSERT_FALSE(IsWindowEnabled(record));
    ASSERT_FALSE(IsWindowEnabled(shot));
    driver.click(201);
    driver.click(202);
    driver.press('R', {VK_CONTROL, VK_SHIFT});
    driver.press('S', {VK_CONTROL, VK_SHIFT});
    driver.onWindow([](vn::App&) {});
    EXPECT_TRUE(dialog.shown().empty());
    EXPECT_FALSE(driver.state().recording);
    driver.write([](WindowState& s) { s.ending = false; });
    driver.click(202);  // enabled again: the dialog opens
    EXPECT_TRUE(dialog.waitShown(1));
}

// A live session before its first picture: Screenshot stays disabled, and Record with it
// outside recording-only mode, until the session announces a picture.
TEST(WindowKeys, ScreenshotWaitsForTheFirstPicture) {
    vt::AppDriver driver;
    driver.onWindow([](vn::App& app) { AppProbe::showPictures(app, std::make_shared<vn::Media>(30)); });
    driver.write([](WindowState& s) {
        s.active = s.live = true;  // as the session's started event leaves it
        s.status = L"Waiting for video\u2026";
    });
    HWND record = vt::control(driver.window(), 201), shot = vt::control(driver.window(), 202);
    EXPECT_FALSE(IsWindowEnabled(shot));
    EXPECT_FALSE(IsWindowEnabled(record));
    driver.onWindow([](vn::App& app) { AppProbe::showPictures(app, vt::mediaWithAPicture()); });
    driver.post({vn::EventType::frame, ""});
    EXPECT_TRUE(driver.waitFor([&](const WindowState&) { return IsWindowEnabled(shot) != FALSE; }, 5000));
    EXPECT_TRUE(IsWindowEnabled(record));
    driver.onWindow([](vn::App& app) { AppProbe::showPictures(app, nullptr); });
    driver.write([](WindowState& s) { s.active = s.live = false; });
}

// ---- Opening files ----------------------------------------------------------------------

// Setup Guide in a prefix with no program for .html files (the tests' prefix has none; this
// one is made sure of): the status line says so and names the file.
TEST(WindowShell, TheSetupGuideWithoutAProgramForItsTypeSaysSo) {
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) RegDeleteTreeW(root, L"Software\\Classes\\.html");
    ASSERT_TRUE(std::filesystem::exists(vt::testProgramFolder() / L"Setup.html"));  // beside the library
    vt::AppDriver driver;
    driver.click(222);
    EXPECT_TRUE(driver.waitFor(
        [](const WindowState& s) {
            return s.detail == L"No program is set to open Setup.html; choose a default web browser in Windows Settings.";
        },
        5000))
        << vn::toUtf8(driver.state().detail);
}

// Show Last Capture after the file was deleted: Explorer would show another folder without a
// word, so the status line names the file instead.
TEST(WindowShell, ShowLastCaptureNamesAFileThatIsGone) {
    const std::filesystem::path capture = vt::freshFolder(L"window-gone") / vn::toWide(captureName);
    std::ofstream(capture) << "x";
    vt::AppDriver driver;
    driver.post({vn::EventType::saved, vn::toUtf8(capture.wstring())});
    ASSERT_TRUE(driver.waitFor([&](const WindowState& s) { return s.lastCapturePath == capture.wstring(); }, 5000));
    std::filesystem::remove(capture);
    driver.click(221);
    EXPECT_TRUE(driver.waitFor(
        [](const WindowState& s) { return s.detail == vn::toWide(captureName) + L" is no longer in its folder."; }, 5000))
        << vn::toUtf8(driver.state().detail);
}

// ---- Full screen and layout -------------------------------------------------------------

struct Place {
    int id;  // a control, or 0 for the preview
    int x, y, width, height;
};

void expectPlaces(HWND w, const std::vector<Place>& places, const char* mode) {
    for (const Place& p : places) {
        HWND h = p.id ? vt::control(w, p.id) : previewOf(w);
        ASSERT_NE(h, nullptr) << p.id;
        EXPECT_TRUE(IsWindowVisible(h)) << mode << " " << p.id;
        const RECT r = placed(h);
        EXPECT_EQ(r.left, p.x) << mode << " " << p.id;
        EXPECT_EQ(r.top, p.y) << mode << " " << p.id;
        EXPECT_EQ(r.right - r.left, p.width) << mode << " " << p.id;
        if (p.height) {
            EXPECT_EQ(r.bottom - r.top, p.height) << mode << " " << p.id;
        }
    }
}

TEST(WindowLayout, ToolbarPreviewAndPanelInEachMode) {
    vt::AppDriver driver;
    HWND w = driver.window();
    HWND panel = panelOf(w);
    const RECT c = clientRect(w);
    const int W = c.right, H = c.bottom;
    // The combo box's height is its list's; only its place is compared.
    const std::vector<Place> toolbar = {{201, 24, H - 146, 156, 36}, {202, 192, H - 146, 140, 36},
                                        {203, 344, H - 146, 112, 36}, {205, 24, H - 54, 155, 0},
                                        {206, 190, H - 54, 240, 30},  {200, 440, H - 56, 116, 36}};
    std::vector<Place> normal = toolbar;
    normal.push_back({204, W - 124, 24, 100, 32});
    normal.push_back({0, 24, 86, W - 340 - 48, H - 246});
    expectPlaces(w, normal, "normal");
    EXPECT_TRUE(IsWindowVisible(panel));
    const RECT p = placed(panel);
    EXPECT_EQ(p.left, W - 340);
    EXPECT_EQ(p.top, 78);
    EXPECT_EQ(p.bottom, H);

    driver.click(204);  // the panel hidden: the preview takes its width
    std::vector<Place> wide = toolbar;
    wide.push_back({204, W - 124, 24, 100, 32});
    wide.push_back({0, 24, 86, W - 48, H - 246});
    driver.onWindow([](vn::App&) {});
    expectPlaces(w, wide, "without panel");
    EXPECT_FALSE(IsWindowVisible(panel));
    driver.click(204);
    driver.onWindow([](vn::App&) {});
    EXPECT_TRUE(IsWindowVisible(panel));
}

// F11 covers the window's monitor without a frame, with only Stream, Record and Screenshot
// at the bottom; Escape gives back the style and the rectangle it had.
TEST(WindowLayout, FullScreenAndBack) {
    vt::AppDriver driver;
    HWND w = driver.window();
    RECT before{};
    GetWindowRect(w, &before);
    const LONG_PTR style = GetWindowLongPtrW(w, GWL_STYLE);
    ASSERT_EQ(style & WS_CAPTION, WS_CAPTION);

    driver.press(VK_F11);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), &monitor);
    RECT now{};
    GetWindowRect(w, &now);
    EXPECT_TRUE(EqualRect(&now, &monitor.rcMonitor))
        << now.left << "," << now.top << " " << now.right << "x" << now.bottom;
    EXPECT_EQ(GetWindowLongPtrW(w, GWL_STYLE) & (WS_CAPTION | WS_THICKFRAME), 0);
    const RECT c = clientRect(w);
    expectPlaces(w,
                 {{0, 0, 0, c.right, c.bottom - 60},
                  {200, 344, c.bottom - 48, 116, 36},
                  {201, 24, c.bottom - 48, 156, 36},
                  {202, 192, c.bottom - 48, 140, 36}},
                 "full screen");
    for (int id : {203, 204, 205, 206}) EXPECT_FALSE(IsWindowVisible(vt::control(w, id))) << id;
    EXPECT_FALSE(IsWindowVisible(panelOf(w)));

    driver.press(VK_ESCAPE);
    GetWindowRect(w, &now);
    EXPECT_TRUE(EqualRect(&now, &before)) << now.left << "," << now.top << " " << now.right << "x" << now.bottom;
    EXPECT_EQ(GetWindowLongPtrW(w, GWL_STYLE), style);
    EXPECT_TRUE(IsWindowVisible(vt::control(w, 203)));
    EXPECT_TRUE(IsWindowVisible(panelOf(w)));
    driver.press(VK_ESCAPE);  // outside full screen it changes nothing
    GetWindowRect(w, &now);
    EXPECT_TRUE(EqualRect(&now, &before));
}

// ---- Painting -------------------------------------------------------------------------------

// The two placeholder lines drawn with the window's fonts, colours and places.
vn::Frame placeholder(int width, int height, const wchar_t* first, const wchar_t* second) {
    return vt::drawn(width, height, RGB(0, 0, 0), [&](HDC dc) {
        HFONT title = vt::windowFont(24, FW_SEMIBOLD), body = vt::windowFont(14, FW_NORMAL);
        RECT line{0, height / 2 - 36, width, height / 2 + 4};
        HGDIOBJ oldFont = SelectObject(dc, title);
        SetTextColor(dc, RGB(225, 229, 236));
        DrawTextW(dc, first, -1, &line, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        OffsetRect(&line, 0, 48);
        SelectObject(dc, body);
        SetTextColor(dc, RGB(150, 160, 176));
        DrawTextW(dc, second, -1, &line, DT_CENTER | DT_SINGLELINE);
        SelectObject(dc, oldFont);
        DeleteObject(title);
        DeleteObject(body);
    });
}

TEST(WindowPaint, PlaceholderTextsFollowTheState) {
    vt::AppDriver driver;
    const wchar_t* network = L"Connect over your network or USB to begin.";
    const wchar_t* recordingOnly = L"Connect, record, then download the original.";
    struct Row {
        const char* what;
        bool recordingOnlySetting, active, live, recording;
        const wchar_t* first;
        const wchar_t* second;
    };
    const Row rows[] = {
        {"idle", false, false, false, false, L"Your next frame starts here", network},
        {"connecting", false, true, false, false, L"Connecting to your headset", network},
        {"recording only", true, false, false, false, L"Recording only", recordingOnly},
        {"recording only, connecting", true, true, false, false, L"Recording only", recordingOnly},
        {"recording only, live", true, true, true, false, L"Ready to record", recordingOnly},
        {"recording only, recording", true, true, true, true, L"Recording on your headset", recordingOnly},
    };
    HWND preview = previewOf(driver.window());
    const RECT c = clientRect(preview);
    for (const Row& row : rows) {
        driver.onWindow([&](vn::App& app) {
            AppProbe::setRecordingOnly(app, row.recordingOnlySetting);
            WindowState s = AppProbe::read(app);
            s.active = row.active;
            s.live = row.live;
            s.recording = row.recording;
            AppProbe::write(app, s);
        });
        repaint(driver);
        const vn::Frame shown = vt::windowPixels(preview);
        EXPECT_EQ(vt::differing(shown, 0, 0, placeholder(c.right, c.bottom, row.first, row.second)), 0) << row.what;
        // The texts of another state would not match.
        EXPECT_GT(vt::differing(shown, 0, 0, placeholder(c.right, c.bottom, row.first, row.second == network ? recordingOnly
                                                                                                    : network)),
                  100)
            << row.what;
    }
    driver.onWindow([](vn::App& app) {
        AppProbe::setRecordingOnly(app, false);
        WindowState s = AppProbe::read(app);
        s.active = s.live = s.recording = false;
        AppProbe::write(app, s);
    });
}

bool highContrastOn() { return true; }
bool highContrastOff() { return false; }

// High contrast, as the theme reads it from Windows (Wine forgets the switch itself): the
// system's window colour and no accent on Stream; back to the light set when it goes off.
TEST(WindowPaint, HighContrastTakesTheSystemColours) {
    vt::AppDriver driver;
    HWND w = driver.window(), stream = vt::control(w, 200);
    auto look = [&] {
        repaint(driver);
        const vn::Frame window = vt::windowPixels(w), button = vt::windowPixels(stream);
        return std::pair{pixel(window, 8, 8), pixel(button, 6, button.height / 2)};
    };
    const auto light = look();
    EXPECT_TRUE(similar(light.first, RGB(246, 247, 249), 3));
    EXPECT_TRUE(similar(light.second, accent, 3));

    driver.onWindow([](vn::App& app) { AppProbe::useHighContrast(app, &highContrastOn); });
    SendMessageW(w, WM_SETTINGCHANGE, 0, 0);
    const auto contrast = look();
    EXPECT_TRUE(similar(contrast.first, GetSysColor(COLOR_WINDOW), 3));
    EXPECT_FALSE(similar(contrast.second, accent, 20));

    driver.onWindow([](vn::App& app) { AppProbe::useHighContrast(app, &highContrastOff); });
    SendMessageW(w, WM_SETTINGCHANGE, 0, 0);
    const auto again = look();
    EXPECT_TRUE(similar(again.first, RGB(246, 247, 249), 3));
    EXPECT_TRUE(similar(again.second, accent, 3));
}

// ---- The driver --------------------------------------------------------------------------

// A task for a window that is gone never runs, not even on the next window's thread, where
// it would reach into a test that has returned.
TEST(WindowDriver, ATaskForAWindowThatIsGoneIsNotLeftForTheNext) {
    bool ran = false;
    {
        vt::AppDriver driver;
        PostMessageW(driver.window(), WM_CLOSE, 0, 0);
        ASSERT_TRUE(driver.waitForEnd(10000));
        EXPECT_THROW(driver.onWindow([&](vn::App&) { ran = true; }), std::runtime_error);
    }
    vt::AppDriver next;
    next.onWindow([](vn::App&) {});
    EXPECT_FALSE(ran);
}

} // namespace
