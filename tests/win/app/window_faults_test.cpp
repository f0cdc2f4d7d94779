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

#include "app/app.h"
#include "app/app_driver.h"
#include "app/capture_rules.h"
#include "link/captures.h"
#include "link/helpers.h"
#include "support/jumplist.h"
#include "support/save_dialog.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using vn::WindowState;

bool pictureShown(const WindowState& s) { return s.status == L"Sample video \u00B7 Silent preview" && s.live; }

void waitForPicture(vt::AppDriver& driver) {
    ASSERT_TRUE(driver.waitFor(pictureShown));
    ASSERT_TRUE(driver.waitFor([&](const WindowState&) { return vt::colours(vt::previewPixels(driver.window())) > 20; }));
}

// The stand-in sink writer's Finalize waits while this lives (VN_SINK_FINALIZE_HOLD).
class FinalizeHold {
public:
    FinalizeHold() {
        const std::wstring name = L"vt-finalize-" + std::to_wstring(GetCurrentProcessId());
        release_ = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
        entered_ = CreateEventW(nullptr, TRUE, FALSE, (name + L"-entered").c_str());
        SetEnvironmentVariableW(L"VN_SINK_FINALIZE_HOLD", name.c_str());
    }
    ~FinalizeHold() {
        SetEnvironmentVariableW(L"VN_SINK_FINALIZE_HOLD", nullptr);
        SetEvent(release_);
        CloseHandle(release_);
        CloseHandle(entered_);
    }
    bool waitEntered() const { return WaitForSingleObject(entered_, 20000) == WAIT_OBJECT_0; }
    void release() const { SetEvent(release_); }

private:
    HANDLE release_ = nullptr, entered_ = nullptr;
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

// End while Record's save dialog is open: the file chosen afterwards starts no recording.
TEST(WindowFaults, RecordAfterItsDialogRefusesAnEndingSession) {
    vt::AppDriver driver(true);
    vt::SaveDialog dialog;
    waitForPicture(driver);
    const fs::path chosen = vt::freshFolder(L"ending") / L"late.mp4";
    dialog.answer(chosen);
    dialog.hold();
    ASSERT_TRUE(driver.waitFor([&](const WindowState&) { return IsWindowEnabled(vt::control(driver.window(), 201)); }));
    driver.click(201);
    ASSERT_TRUE(dialog.waitShown(1));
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

// Finalize can take seconds on Windows: the window keeps answering meanwhile.
TEST(WindowFaults, WindowAnswersWhileARecordingIsFinalised) {
    vt::AppDriver driver(true);
    waitForPicture(driver);
    FinalizeHold finalize;  // released before the window closes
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
    finalize.release();
    EXPECT_TRUE(free) << "the window thread waited for Finalize";
    const WindowState during = answered.get();
    if (free) {
        EXPECT_TRUE(during.busy);
        EXPECT_FALSE(during.recording);
        EXPECT_EQ(during.status, L"Finalizing recording\u2026");
    }
    ASSERT_TRUE(driver.waitFor([&](const WindowState& w) { return w.lastCapturePath == destination && !w.busy; }));
    EXPECT_EQ(vn::toUtf8(driver.state().detail), "Saved \u00B7 " + vn::toUtf8(fs::path(destination).filename().wstring()));
    EXPECT_GT(fs::file_size(destination), 10000u);
}

} // namespace
