// The window's capture work with the sample video: the verbs as the launcher hands them
// over, the preview, the jump list and icons against the stand-in jump list.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "app/app_driver.h"
#include "link/captures.h"
#include "link/helpers.h"
#include "session/frame.h"
#include "session/png.h"
#include "support/jumplist.h"
#include "support/save_dialog.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using vn::WindowState;

bool pictureShown(const WindowState& s) { return s.status == L"Sample video \u00B7 Silent preview" && s.live; }

fs::path outputFolder() {
    const char* out = std::getenv("VN_TEST_OUT");
    return out ? vt::fromUnix(out) : vt::freshFolder(L"window-out");
}

TEST(WindowSample, PreviewPlaysDemoAndVerbsRecordAndShoot) {
    vt::AppDriver driver(true);
    ASSERT_TRUE(driver.waitFor(pictureShown));
    // A verb for the first picture only counts once the picture is there.
    ASSERT_TRUE(driver.waitFor([&](const WindowState&) { return vt::colours(vt::previewPixels(driver.window())) > 20; }));
    vn::writePng(vt::previewPixels(driver.window()), outputFolder() / L"window-sample-preview.png");

    EXPECT_EQ(driver.sendVerb(L"screenshot"), TRUE);
    ASSERT_TRUE(driver.waitFor([](const WindowState& s) { return s.lastCapturePath.ends_with(L".png"); }));
    const fs::path shot = driver.state().lastCapturePath;
    EXPECT_TRUE(fs::exists(shot));
    EXPECT_EQ(shot.parent_path().filename(), L"Vantelle");
    EXPECT_TRUE(vn::isCaptureName(vn::toUtf8(shot.filename().wstring())));

    EXPECT_EQ(driver.sendVerb(L"start-recording"), TRUE);
    WindowState s = driver.state();
    EXPECT_TRUE(s.recording);
    EXPECT_FALSE(s.headsetRecording);  // the sample always records on this PC
    EXPECT_EQ(s.status, L"Recording on this PC");
    const std::wstring destination = s.pendingDestination;
    Sleep(1200);
    EXPECT_EQ(driver.sendVerb(L"start-recording"), TRUE);  // refused: one recording at a time
    s = driver.state();
    EXPECT_EQ(s.pendingDestination, destination);
    EXPECT_TRUE(s.recording);  // still open: the refused verb did not stop it either
    EXPECT_FALSE(s.busy);
    EXPECT_EQ(driver.sendVerb(L"stop-recording"), TRUE);
    ASSERT_TRUE(driver.waitFor([&](const WindowState& w) { return w.lastCapturePath == destination && !w.busy; }));
    s = driver.state();
    EXPECT_FALSE(s.recording);
    EXPECT_EQ(vn::toUtf8(s.detail), "Saved \u00B7 " + vn::toUtf8(fs::path(destination).filename().wstring()));
    EXPECT_GT(fs::file_size(destination), 10000u);
    fs::copy_file(destination, outputFolder() / L"window-sample.mp4", fs::copy_options::overwrite_existing);

    EXPECT_EQ(driver.sendVerb(L"dance"), TRUE);  // unknown verbs are taken and do nothing
    EXPECT_EQ(driver.sendVerb(L"stop-stream"), TRUE);
    ASSERT_TRUE(driver.waitFor([](const WindowState& w) { return !w.active; }));
    s = driver.state();
    EXPECT_FALSE(s.live);
    EXPECT_EQ(s.status, L"Disconnected");
    EXPECT_EQ(driver.sendVerb(L"stop-stream"), TRUE);  // idle: nothing to stop
    EXPECT_EQ(driver.state().status, L"Disconnected");
}

TEST(WindowSample, EndingWithARecordingOpenSavesItFirst) {
    vt::AppDriver driver(true);
    ASSERT_TRUE(driver.waitFor(pictureShown));
    ASSERT_TRUE(driver.waitFor([&](const WindowState&) { return vt::colours(vt::previewPixels(driver.window())) > 20; }));
    driver.sendVerb(L"start-recording");
    const std::wstring destination = driver.state().pendingDestination;
    Sleep(800);
    driver.click(200);  // End
    ASSERT_TRUE(driver.waitFor([](const WindowState& w) { return !w.active; }));
    const WindowState s = driver.state();
    EXPECT_EQ(s.lastCapturePath, destination);
    EXPECT_FALSE(s.recording);
    EXPECT_EQ(s.status, L"Disconnected");
    EXPECT_GT(fs::file_size(destination), 10000u);
}

// Signing out: Windows ends the process right after WM_ENDSESSION, so the open recording
// must be whole by then.
TEST(WindowSample, EndOfTheWindowsSessionFinishesTheOpenRecording) {
    vt::AppDriver driver(true);
    ASSERT_TRUE(driver.waitFor(pictureShown));
    ASSERT_TRUE(driver.waitFor([&](const WindowState&) { return vt::colours(vt::previewPixels(driver.window())) > 20; }));
    driver.sendVerb(L"start-recording");
    const std::wstring destination = driver.state().pendingDestination;
    ASSERT_FALSE(destination.empty());
    Sleep(800);
    SendMessageW(driver.window(), WM_ENDSESSION, TRUE, 0);
    EXPECT_EQ(driver.state().lastCapturePath, destination);
    EXPECT_GT(fs::file_size(destination), 10000u);  // finished under its own name, before the return
    EXPECT_FALSE(driver.state().recording);
}

// A "Saved · …" note gives way when the sample video starts, as it does when a session
// starts: the status line shows the sample's own status.
TEST(WindowSample, StartingTakesAwayASavedNote) {
    vt::AppDriver driver;
    driver.post({vn::EventType::saved, "C:\\Captures\\Vantelle-2026-01-02_03-04-05+0100-0F8A1C2B-1111-2222-3333-444455556666.mp4"});
    ASSERT_TRUE(driver.waitFor([](const WindowState& s) { return s.detail.starts_with(L"Saved \u00B7 "); }, 5000));
    driver.click(223);
    ASSERT_TRUE(driver.waitFor([](const WindowState& s) { return s.active; }, 5000));
    const WindowState s = driver.state();
    EXPECT_EQ(s.detail, L"");
    EXPECT_EQ(s.status, L"Sample video \u00B7 Silent preview");
    driver.sendVerb(L"stop-stream");
    EXPECT_TRUE(driver.waitFor([](const WindowState& w) { return !w.active; }, 10000));
}

TEST(WindowSample, ClosingRefusesNewWork) {
    vt::AppDriver driver;
    // A job still holds the window open while it closes.
    driver.onWindow([](vn::App& app) { vn::AppProbe::hold(app, vn::BusyWork::download); });
    PostMessageW(driver.window(), WM_CLOSE, 0, 0);
    ASSERT_TRUE(driver.waitFor([](const WindowState& w) { return w.closing; }));
    driver.click(223);      // the sample video
    driver.click(220);      // the headset's captures
    driver.click(230);      // installation
    driver.click(224);      // trust: not even its question
    driver.sendVerb(L"start-stream");
    const WindowState s = driver.state();
    EXPECT_FALSE(s.active);
    EXPECT_FALSE(s.installing);
    EXPECT_NE(s.status, L"Reading headset captures\u2026");
    EXPECT_FALSE(driver.boxShown(L"Trust this PC"));
    for (int id : {220, 223, 224, 230}) {
        HWND button = vt::control(driver.window(), id);
        ASSERT_NE(button, nullptr) << id;
        EXPECT_FALSE(IsWindowEnabled(button)) << id;
    }
    driver.onWindow([](vn::App& app) { vn::AppProbe::clearHolds(app); });
    EXPECT_TRUE(driver.waitForEnd(10000));
}

// The save dialog is modal: the window keeps handling verbs and events while it is open.
TEST(WindowDialogs, RecordChecksTheStateAgainAfterItsDialog) {
    vt::AppDriver driver(true);
    vt::SaveDialog dialog;  // released before the window closes
    ASSERT_TRUE(driver.waitFor(pictureShown));
    ASSERT_TRUE(driver.waitFor([&](const WindowState&) { return vt::colours(vt::previewPixels(driver.window())) > 20; }));
    const fs::path chosen = vt::freshFolder(L"chosen") / L"mine.mp4";
    dialog.answer(chosen);
    dialog.hold();
    ASSERT_TRUE(driver.waitFor([&](const WindowState&) { return IsWindowEnabled(vt::control(driver.window(), 201)); }));
    driver.click(201);
    ASSERT_TRUE(dialog.waitShown(1));
    const auto shown = dialog.shown().at(0);
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_TRUE(vn::isCaptureName(shown[0]) && shown[0].ends_with(".mp4")) << shown[0];
    EXPECT_EQ(shown[1], "mp4");
    EXPECT_EQ(shown[2], "MP4 video");
    EXPECT_EQ(shown[3], "*.mp4");
    EXPECT_EQ(shown[4], "84a");  // overwrite prompt, no folder change, file system only, path must exist

    // A jump-list task records while the dialog is open...
    driver.sendVerb(L"start-recording");
    const WindowState during = driver.state();
    ASSERT_TRUE(during.recording);
    // ...so the dialog's answer starts nothing more.
    dialog.release();
    driver.onWindow([](vn::App&) {});
    WindowState after = driver.state();
    EXPECT_EQ(after.pendingDestination, during.pendingDestination);
    EXPECT_TRUE(after.detail.empty()) << vn::toUtf8(after.detail);
    driver.sendVerb(L"stop-recording");
    ASSERT_TRUE(driver.waitFor([&](const WindowState& w) { return w.lastCapturePath == during.pendingDestination; }));
    EXPECT_FALSE(fs::exists(chosen));
}

TEST(WindowDialogs, ScreenshotSavesWhereChosenAndCancelChangesNothing) {
    vt::AppDriver driver(true);
    vt::SaveDialog dialog;  // released before the window closes
    ASSERT_TRUE(driver.waitFor(pictureShown));
    ASSERT_TRUE(driver.waitFor([&](const WindowState&) { return vt::colours(vt::previewPixels(driver.window())) > 20; }));
    dialog.answer({});
    ASSERT_TRUE(driver.waitFor([&](const WindowState&) { return IsWindowEnabled(vt::control(driver.window(), 202)); }));
    driver.click(202);
    ASSERT_TRUE(dialog.waitShown(1));
    const auto shown = dialog.shown().at(0);
    EXPECT_TRUE(shown[0].ends_with(".png"));
    EXPECT_EQ(shown[1], "png");
    EXPECT_EQ(shown[2], "PNG image");
    EXPECT_EQ(shown[3], "*.png");
    WindowState s = driver.state();
    EXPECT_TRUE(s.detail.empty());
    EXPECT_TRUE(s.lastCapturePath.empty());

    const fs::path chosen = vt::freshFolder(L"chosen") / L"here.png";
    dialog.answer(chosen);
    driver.click(202);
    ASSERT_TRUE(driver.waitFor([&](const WindowState& w) { return w.lastCapturePath == chosen.wstring(); }));
    EXPECT_GT(fs::file_size(chosen), 1000u);
    EXPECT_EQ(driver.state().detail, L"Saved \u00B7 here.png");
}

std::atomic<std::uint64_t> fakeNow{1000000};
std::uint64_t fakeClock() { return fakeNow.load(); }

std::vector<std::string> titles(const std::vector<vt::JumpListTask>& tasks) {
    std::vector<std::string> out;
    for (const auto& t : tasks) out.push_back(t.title);
    return out;
}

HICON bigIcon(HWND w) { return reinterpret_cast<HICON>(SendMessageW(w, WM_GETICON, ICON_BIG, 0)); }

TEST(WindowShell, JumpListRetriesAfterAFailedCommitWhileIconsFollowAtOnce) {
    vt::JumpList list;
    vt::AppDriver driver;
    using Titles = std::vector<std::string>;
    EXPECT_EQ(titles(list.committed()), (Titles{"Open Vantelle", "Start Streaming"}));
    EXPECT_EQ(list.committed().at(1).arguments, "--action start-stream");
    const HICON plain = bigIcon(driver.window());

    driver.onWindow([](vn::App& app) { vn::AppProbe::useClock(app, &fakeClock); });
    list.clear();
    list.fail(L"CommitList");
    driver.click(223);
    ASSERT_TRUE(driver.waitFor(pictureShown));
    // The streaming dot follows the first picture although the jump list failed.
    ASSERT_TRUE(driver.waitFor([&](const WindowState&) { return bigIcon(driver.window()) != plain; }, 20000));
    const auto attempts = [&] {
        const auto calls = list.calls();
        return std::count(calls.begin(), calls.end(), "BeginList");
    };
    EXPECT_EQ(attempts(), 1);  // later changes wait for the retry time

    list.fail(L"");
    fakeNow += 4999;
    Sleep(300);  // several timer ticks
    EXPECT_EQ(attempts(), 1);
    fakeNow += 1;  // the retry is due: the timer applies the state without any other change
    ASSERT_TRUE(driver.waitFor([&](const WindowState&) { return !list.committed().empty(); }, 5000));
    EXPECT_EQ(titles(list.committed()), (Titles{"Open Vantelle", "Stop Streaming", "Start Recording", "Take Screenshot"}));

    // The same state again rebuilds nothing, even long after.
    const auto before = list.calls().size();
    fakeNow += 60000;
    driver.onWindow([](vn::App& app) { vn::AppProbe::refresh(app); });
    EXPECT_EQ(list.calls().size(), before);

    list.fail(L"CommitList");
    driver.click(200);  // End
    ASSERT_TRUE(driver.waitFor([](const WindowState& w) { return !w.active; }));
    EXPECT_EQ(bigIcon(driver.window()), plain);  // idle again although the jump list failed
    EXPECT_EQ(attempts(), 3);
    EXPECT_EQ(list.calls().back(), "AbortList");
}

TEST(WindowShell, TasksFollowTheState) {
    vt::JumpList list;
    vt::AppDriver driver(true);
    using Titles = std::vector<std::string>;
    ASSERT_TRUE(driver.waitFor([&](const WindowState&) { return list.committed().size() == 4; }, 20000));
    EXPECT_EQ(titles(list.committed()), (Titles{"Open Vantelle", "Stop Streaming", "Start Recording", "Take Screenshot"}));
    driver.sendVerb(L"start-recording");
    ASSERT_TRUE(driver.waitFor([&](const WindowState&) { return titles(list.committed()).at(2) == "Stop Recording"; }));
    driver.onWindow([](vn::App& app) { vn::AppProbe::hold(app, vn::BusyWork::download); });
    driver.onWindow([](vn::App& app) { vn::AppProbe::refresh(app); });
    // Busy: no recording task; the screenshot stays.
    EXPECT_EQ(titles(list.committed()), (Titles{"Open Vantelle", "Stop Streaming", "Take Screenshot"}));
    driver.onWindow([](vn::App& app) { vn::AppProbe::clearHolds(app); });
    driver.click(200);
    ASSERT_TRUE(driver.waitFor([](const WindowState& w) { return !w.active && !w.busy; }));
    EXPECT_EQ(titles(list.committed()), (Titles{"Open Vantelle", "Start Streaming"}));
}

} // namespace
