// The window against the stand-in headset, as a user works it: Stream, the live preview,
// a recording on this PC, a screenshot, a recording on the headset and its verified
// download, the capture menu, trust in USB mode, the app installer, End and closing while
// a job runs. Runs in a network of its own (session/own-network.sh).
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "app/app_driver.h"
#include "link/captures.h"
#include "link/helpers.h"
#include "session/session_support.h"
#include "support/headset.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using vn::WindowState;

constexpr DWORD sessionLimitMs = 60000;

fs::path outputFolder() {
    const char* out = std::getenv("VN_TEST_OUT");
    return out ? vt::fromUnix(out) : vt::freshFolder(L"window-session-out");
}

bool previewLive(const WindowState& s) { return s.live && s.status == L"Live preview \u00B7 Silent"; }

class WindowSession : public ::testing::Test {
protected:
    void SetUp() override { vt::installStandins(); }
    vt::Headset headset;
};

TEST_F(WindowSession, StreamRecordShootAndDownloadFromTheHeadset) {
    vn::Settings s = vt::standinSettings(false);
    s.headset = false;  // first a recording on this PC
    vt::AppDriver driver(s);
    driver.click(200);
    ASSERT_TRUE(driver.waitFor([](const WindowState& w) { return w.active; }, 5000));
    ASSERT_TRUE(driver.waitFor(previewLive, sessionLimitMs)) << vn::toUtf8(driver.state().detail);
    ASSERT_TRUE(driver.waitFor([&](const WindowState&) { return vt::colours(vt::previewPixels(driver.window())) > 20; }));

    // A recording on this PC, through the verbs.
    EXPECT_EQ(driver.sendVerb(L"start-recording"), TRUE);
    WindowState w = driver.state();
    ASSERT_TRUE(w.recording) << vn::toUtf8(w.detail);
    const std::wstring local = w.pendingDestination;
    Sleep(3000);
    driver.sendVerb(L"stop-recording");
    ASSERT_TRUE(driver.waitFor([&](const WindowState& x) { return x.lastCapturePath == local && !x.busy; }));
    fs::copy_file(local, outputFolder() / L"window-live.mp4", fs::copy_options::overwrite_existing);

    driver.sendVerb(L"screenshot");
    ASSERT_TRUE(driver.waitFor([](const WindowState& x) { return x.lastCapturePath.ends_with(L".png"); }));
    EXPECT_GT(fs::file_size(driver.state().lastCapturePath), 1000u);

    // Now on the headset: RECORD, its confirmation, RECORD_STOP, then the download.
    driver.onWindow([](vn::App& app) { vn::AppProbe::settings(app).headset = true; });
    driver.sendVerb(L"start-recording");
    w = driver.state();
    EXPECT_TRUE(w.busy);
    EXPECT_EQ(w.status, L"Starting headset recording\u2026");
    const std::string id = w.headsetCaptureId;
    ASSERT_TRUE(vn::isCaptureName(id));
    ASSERT_TRUE(driver.waitFor([](const WindowState& x) { return x.recording && !x.busy; }, sessionLimitMs))
        << vn::toUtf8(driver.state().detail);
    EXPECT_EQ(driver.state().status, L"Recording on headset");
    Sleep(3000);
    driver.sendVerb(L"stop-recording");
    const std::wstring downloaded = driver.state().pendingDestination;
    ASSERT_TRUE(driver.waitFor([&](const WindowState& x) { return x.lastCapturePath == downloaded && !x.busy; },
                               sessionLimitMs))
        << vn::toUtf8(driver.state().detail);
    w = driver.state();
    EXPECT_FALSE(w.recording);
    EXPECT_TRUE(w.headsetCaptureId.empty());
    EXPECT_EQ(vt::readAll(downloaded), headset.read("Videos/Vantelle/" + id));

    // The capture menu lists it with its size; Escape dismisses it and downloads nothing.
    driver.click(220);
    std::vector<std::wstring> items;
    for (int i = 0; i < 400 && items.empty(); ++i, Sleep(50)) items = vt::openMenu();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(items[0].starts_with(vn::toWide(id) + L"  \u00B7  ")) << vn::toUtf8(items[0]);
    EXPECT_TRUE(items[0].ends_with(L" MB"));
    PostMessageW(driver.window(), WM_KEYDOWN, VK_ESCAPE, 0);
    PostMessageW(driver.window(), WM_KEYUP, VK_ESCAPE, 0);
    ASSERT_TRUE(driver.waitFor([](const WindowState&) { return vt::findWindow(L"#32768", L"") == nullptr; }, 10000));
    EXPECT_FALSE(driver.state().busy);

    // End.
    driver.click(200);
    ASSERT_TRUE(driver.waitFor([](const WindowState& x) { return !x.active; }, sessionLimitMs));
    EXPECT_EQ(driver.state().status, L"Disconnected");
}

TEST_F(WindowSession, TrustInstallAndClosingWhileAJobRuns) {
    vt::AppDriver driver(vt::standinSettings(true));
    // Trust is for the network only: no confirmation box over USB.
    driver.click(224);
    EXPECT_EQ(driver.state().detail, L"Select Network (SSH) to trust this PC.");
    EXPECT_FALSE(driver.boxShown(L"Trust this PC"));

    driver.click(230);
    EXPECT_TRUE(driver.state().installing);
    ASSERT_TRUE(driver.answerBox(L"Vantelle is ready on your headset", IDOK, sessionLimitMs))
        << vn::toUtf8(driver.state().detail);
    WindowState w = driver.state();
    EXPECT_FALSE(w.installing);
    EXPECT_FALSE(w.busy);
    EXPECT_FALSE(w.detail.empty());

    // A listing runs when the window is asked to close: it closes by itself afterwards,
    // without opening the menu.
    headset.write("Videos/Vantelle/Vantelle-2026-01-02_03-04-05+0100-0F8A1C2B-1111-2222-3333-444455556666.mp4", "x");
    driver.click(220);
    EXPECT_TRUE(driver.state().busy);
    PostMessageW(driver.window(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(driver.waitForEnd(sessionLimitMs));
}

} // namespace
