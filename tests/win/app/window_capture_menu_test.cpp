// The headset's capture menu as a user picks from it, against the stand-in headset and the
// stand-in save dialog, and a suspend during a live session. Runs in a network of its own.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "app/app_driver.h"
#include "link/helpers.h"
#include "session/session_support.h"
#include "support/headset.h"
#include "support/save_dialog.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using vn::WindowState;

constexpr DWORD limitMs = 60000;
const std::string png = "Vantelle-2026-01-02_03-04-05+0100-0F8A1C2B-1111-2222-3333-444455556666.png";

class WindowCaptureMenu : public ::testing::Test {
protected:
    void SetUp() override { vt::installStandins(); }
    vt::Headset headset;
};

// Opens the capture menu and picks its only item with the keyboard.
void pickTheOnlyCapture(vt::AppDriver& driver) {
    driver.click(220);
    std::vector<std::wstring> items;
    for (int i = 0; i < 400 && items.empty(); ++i, Sleep(50)) items = vt::openMenu();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(items[0].starts_with(vn::toWide(png))) << vn::toUtf8(items[0]);
    for (WPARAM key : {WPARAM{VK_DOWN}, WPARAM{VK_RETURN}}) {
        PostMessageW(driver.window(), WM_KEYDOWN, key, 0);
        PostMessageW(driver.window(), WM_KEYUP, key, 0);
    }
}

bool previewLive(const WindowState& s) { return s.live && s.status == L"Live preview \u00B7 Silent"; }

// A picture kept outside the program's own folder: the dialog offers a PNG under its name,
// and the download fetches it from that folder. No session runs, so the route is found for
// the download itself.
TEST_F(WindowCaptureMenu, APickedCaptureIsFetchedFromItsFolderWithoutASession) {
    headset.write("Pictures/" + png, "picture bytes");
    vn::Settings s = vt::standinSettings(false);
    vt::AppDriver driver(s);
    vt::SaveDialog dialog;
    const fs::path chosen = vt::freshFolder(L"menu-pick") / L"picked.png";
    dialog.answer(chosen);
    pickTheOnlyCapture(driver);
    ASSERT_TRUE(dialog.waitShown(1));
    const auto shown = dialog.shown().at(0);
    EXPECT_EQ(shown.at(0), png);
    EXPECT_EQ(shown.at(1), "png");
    EXPECT_EQ(shown.at(2), "PNG image");
    ASSERT_TRUE(driver.waitFor([&](const WindowState& w) { return w.lastCapturePath == chosen.wstring() && !w.busy; },
                               limitMs))
        << vn::toUtf8(driver.state().detail);
    EXPECT_EQ(vt::readAll(chosen), "picture bytes");
}

// A download that ends while a recording on this PC runs leaves that recording open.
TEST_F(WindowCaptureMenu, ADownloadDuringARecordingLeavesItRunning) {
    headset.write("Pictures/" + png, "picture bytes");
    vn::Settings s = vt::standinSettings(false);
    s.headset = false;
    vt::AppDriver driver(s);
    vt::SaveDialog dialog;
    driver.click(200);
    ASSERT_TRUE(driver.waitFor(previewLive, limitMs)) << vn::toUtf8(driver.state().detail);
    ASSERT_TRUE(driver.waitFor([&](const WindowState&) { return vt::colours(vt::previewPixels(driver.window())) > 20; }));
    driver.sendVerb(L"start-recording");
    const std::wstring recording = driver.state().pendingDestination;
    ASSERT_TRUE(driver.state().recording);

    const fs::path chosen = vt::freshFolder(L"menu-recording") / L"picked.png";
    dialog.answer(chosen);
    pickTheOnlyCapture(driver);
    ASSERT_TRUE(driver.waitFor([&](const WindowState& w) { return w.lastCapturePath == chosen.wstring() && !w.busy; },
                               limitMs))
        << vn::toUtf8(driver.state().detail);
    EXPECT_TRUE(driver.state().recording);
    driver.sendVerb(L"stop-recording");
    ASSERT_TRUE(driver.waitFor([&](const WindowState& w) { return w.lastCapturePath == recording && !w.busy; }));
    EXPECT_GT(fs::file_size(recording), 1000u);

    // Windows suspends: the session stops as after End.
    EXPECT_EQ(SendMessageW(driver.window(), WM_POWERBROADCAST, PBT_APMSUSPEND, 0), TRUE);
    ASSERT_TRUE(driver.waitFor([](const WindowState& w) { return !w.active; }, limitMs));
    EXPECT_EQ(driver.state().status, L"Disconnected");
}

} // namespace
