// The main window driven as a user and Windows would, on a display of its own
// (own-display.sh), so that screenshots show nothing but the window.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "app/drawn_text.h"
#include "app/window_driver.h"
#include "app/window_rules.h"
#include "link/helpers.h"
#include "session/event.h"
#include "support/headset.h"
#include "support/test_support.h"

#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

namespace {

using vt::AppWindow;

// The first two messages are posted with a pointer the test made with new as lParam and never
// deletes, so the window takes it over. The other two are sent and carry no data: their return
// value is the answer, 1 or 0.
constexpr UINT WM_APP_EVENT = WM_APP + 1;
constexpr UINT WM_APP_CAMERA = WM_APP + 7;
constexpr UINT WM_APP_CAN_UPDATE = WM_APP + 20;
constexpr UINT WM_APP_UPDATE_FAILED = WM_APP + 21;

// Each channel is held to the tolerance by itself, not their sum: at 3, RGB(246,247,249) matches
// RGB(249,250,252) but not RGB(250,247,249). The channels are bytes that widen to int before the
// subtraction, so a negative difference reaches std::abs intact.
bool similar(COLORREF a, COLORREF b, int tolerance = 3) {
    return std::abs(GetRValue(a) - GetRValue(b)) <= tolerance && std::abs(GetGValue(a) - GetGValue(b)) <= tolerance &&
           std::abs(GetBValue(a) - GetBValue(b)) <= tolerance;
}

// The channels come out in decimal, whatever the name says, so a failure message can be compared
// directly with the RGB(...) values in the tests.
std::string hex(COLORREF c) {
    char text[16];
    std::snprintf(text, sizeof text, "RGB(%d,%d,%d)", GetRValue(c), GetGValue(c), GetBValue(c));
    return text;
}

// The redirection happens in SetUp, before a test body constructs its AppWindow, so the settings a
// test reads back or changes are those of the redirected folder.
class Window : public ::testing::Test {
protected:
    void SetUp() override { vt::redirectAppData(L"window"); }
};

// A point of the capture in the client coordinates of a child of the main window.
COLORREF at(const AppWindow& w, const vn::Frame& f, HWND child, int x, int y) {
    // Two steps lead to the capture: from the child's client area to the main window's, then by
    // the client area's offset within the capture. Passing the main window itself as the child
    // makes the first step change nothing.
    POINT p{x, y};
    MapWindowPoints(child, w.main(), &p, 1);
    const POINT o = w.clientOrigin();
    return AppWindow::pixel(f, o.x + p.x, o.y + p.y);
}

// The pair behind param carries the wanted text in and the found window out. FALSE ends the
// enumeration at the first exact match; without one, second keeps the caller's nullptr.
// EnumChildWindows also visits nested children, so labels inside the panel are found from the main
// window.
BOOL CALLBACK findStatic(HWND child, LPARAM param) {
    auto* wanted = reinterpret_cast<std::pair<const wchar_t*, HWND>*>(param);
    wchar_t text[128] = {};
    GetWindowTextW(child, text, 128);
    if (wcscmp(text, wanted->first) == 0) {
        wanted->second = child;
        return FALSE;
    }
    return TRUE;
}

TEST_F(Window, OpensAtItsSizeWithItsControlsVersionAndIcon) {
    AppWindow w;
    RECT r{};
    GetWindowRect(w.main(), &r);
    // GetWindowRect includes the frame, so 1100 x 760 is the outer size, and it holds only on a
    // display where the window does not open maximised.
    EXPECT_EQ(r.right - r.left, 1100);
    EXPECT_EQ(r.bottom - r.top, 760);
    EXPECT_FALSE(IsZoomed(w.main()));
    wchar_t title[64] = {};
    GetWindowTextW(w.main(), title, 64);
    EXPECT_STREQ(title, L"Vantelle");
    EXPECT_NE(GetClassLongPtrW(w.main(), GCLP_HICON), 0);

    EXPECT_EQ(w.text(200), L"Stream");
    EXPECT_EQ(w.text(201), L"Record");
    EXPECT_EQ(w.text(202), L"Screenshot");
    EXPECT_EQ(w.text(206), L"steamframe.local");
    EXPECT_EQ(w.text(212), L"Video quality \u00B7 CRF 23");
    EXPECT_TRUE(w.enabled(200));
    EXPECT_FALSE(w.enabled(201));
    EXPECT_FALSE(w.enabled(202));
    EXPECT_FALSE(w.enabled(221));
    EXPECT_FALSE(w.enabled(227));  // no update host
    EXPECT_TRUE(w.checked(208));
    EXPECT_FALSE(w.checked(207));
    for (const wchar_t* label : {L"Quality (CRF) \u00B7 23", vn::productLabel}) {
        std::pair<const wchar_t*, HWND> wanted{label, nullptr};
        EnumChildWindows(w.main(), &findStatic, reinterpret_cast<LPARAM>(&wanted));
        EXPECT_NE(wanted.second, nullptr) << vn::productLabel;
    }

    // The library's version block says the same version as the panel.
    const std::wstring dll = (vt::testProgramFolder() / L"Vantelle.Native.dll").wstring();
    DWORD size = GetFileVersionInfoSizeW(dll.c_str(), nullptr);
    // Windows answers 0 when the file is missing or has no version resource; going on would query
    // an empty block.
    ASSERT_GT(size, 0u);
    std::vector<BYTE> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(dll.c_str(), 0, size, block.data()));
    wchar_t* version = nullptr;
    UINT length = 0;
    // The query returns a pointer into block, not a copy, so block has to outlive version.
    // 040904b0 names the string table for US English in Unicode and must match the one in the
    // library's resource.
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904b0\\ProductVersion",
                               reinterpret_cast<void**>(&version), &length));
    EXPECT_STREQ(version, vn::productVersion);
}

TEST_F(Window, ClosesWhenIdleAndTheRunReturnsZero) {
    AppWindow w;
    // Posted, so that the window's own message loop takes the close; waitForExit then gives the
    // result of the run that this ended.
    PostMessageW(w.main(), WM_CLOSE, 0, 0);
    EXPECT_EQ(w.waitForExit(), 0);
    EXPECT_EQ(FindWindowW(L"VantelleWindow", nullptr), nullptr);
}

TEST_F(Window, UpdateHostTables) {
    // The calls expected for one update table. A host whose attach fails is still detached once,
    // but its check box stays disabled and clear as if there were no host.
    struct Row {
        const char* name;
        const UpdateHost* table;
        int attach, detach;
        bool checkBoxOn;
    };
    // The counts are per row, not running totals: the third row expects one attach again although
    // the second row already made one.
    for (const Row& row : {Row{"none", nullptr, 0, 0, false}, Row{"attach fails", vt::failingUpdates(), 1, 1, false},
                           Row{"attach works", vt::workingUpdates(), 1, 1, true}}) {
        SCOPED_TRACE(row.name);
        {
            // The inner scope ends the window before the last check of the row: detach must still
            // be 0 while the window lives and reach its count only once it is gone.
            AppWindow w(row.table);
            EXPECT_EQ(vt::updateCalls.attach, row.attach);
            if (row.attach) {
                EXPECT_EQ(vt::updateCalls.attachedTo, w.main());
            }
            EXPECT_EQ(w.enabled(227), row.checkBoxOn);
            EXPECT_EQ(w.checked(227), row.checkBoxOn);  // automatic() answers true
            EXPECT_EQ(vt::updateCalls.detach, 0);

            // Done in all rows on purpose: where the box is disabled, the attempt must not reach
            // setAutomatic.
            w.check(227, false);
            if (row.checkBoxOn) {
                w.command(226);
                EXPECT_EQ(vt::updateCalls.setAutomatic, std::vector<bool>{false});
                EXPECT_EQ(vt::updateCalls.checkNow, 1);
            } else {
                EXPECT_TRUE(vt::updateCalls.setAutomatic.empty());
            }
        }
        EXPECT_EQ(vt::updateCalls.detach, row.detach);
    }
}

TEST_F(Window, CheckForUpdatesWithoutTheLibraryExplains) {
    AppWindow w;
    // The command does not return while the message box is open, so it runs on a second thread,
    // leaving this one free to find the box and answer it.
    std::thread click([&] { w.command(226); });
    HWND box = vt::findBox(L"Vantelle updates");
    ASSERT_NE(box, nullptr);
    // The build's own site setting, as the window names it.
    EXPECT_EQ(vt::boxText(box), L"Automatic updates are available in the signed installer edition. Download it from " +
                                    vn::toWide(VT_MAKER_SITE) + L".");
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    // The thread uses w by reference, so it has to end before w is destroyed. It can end only
    // after the OK posted above has closed the box.
    click.join();
}

TEST_F(Window, UpdateRequestLocksTheWindowUntilItFails) {
    AppWindow w(vt::workingUpdates());
    // The question has a side effect: by answering 1 the window also disables its controls, so
    // that nothing can start before the update does. Only WM_APP_UPDATE_FAILED undoes that here.
    EXPECT_EQ(w.send(WM_APP_CAN_UPDATE), 1);
    for (int id : {200, 203, 204, 207, 220, 222, 227, 400, 405}) EXPECT_FALSE(w.enabled(id)) << id;
    w.command(204);  // ignored: the panel stays
    EXPECT_TRUE(IsWindowVisible(w.control(400)));
    EXPECT_EQ(w.send(WM_APP_UPDATE_FAILED), 0);
    for (int id : {200, 203, 204, 207, 220, 222, 227, 400}) EXPECT_TRUE(w.enabled(id)) << id;
    // The same command that was ignored a moment ago now hides the panel, and a second one shows
    // it again, so the lock has left no trace in the toggle.
    w.command(204);
    EXPECT_FALSE(IsWindowVisible(w.control(400)));
    w.command(204);
    EXPECT_TRUE(IsWindowVisible(w.control(400)));
}

// A background job (the headset app installation, on a stand-in headset that answers late
// and then fails) refuses updates and holds a close until it has ended.
TEST_F(Window, AJobRefusesUpdatesAndDelaysTheClose) {
    vt::installStandins();
    vt::Headset headset;
    // The delay keeps the job running through the checks below, and the exit code makes it fail at
    // the end. Without the delay it could be over before the update request and the close arrive.
    headset.fault("delay=4000,exit=1");
    AppWindow w(vt::workingUpdates());
    w.setText(206, L"127.0.0.1");
    w.command(230);
    EXPECT_EQ(w.text(230), L"Installing\u2026");
    EXPECT_FALSE(w.enabled(200));
    EXPECT_FALSE(w.enabled(230));
    EXPECT_EQ(w.send(WM_APP_CAN_UPDATE), 0);
    EXPECT_TRUE(w.enabled(204));  // refused: commands still work
    // Sent, not posted: when the call returns the window has already handled the close, so the
    // next check shows that it put the close off rather than not having seen it yet.
    w.send(WM_CLOSE);
    EXPECT_TRUE(IsWindow(w.main()));  // still busy: the window waits for the job
    // No second WM_CLOSE is sent: the one held back takes effect when the job ends, and the failed
    // job does not change the exit code.
    EXPECT_EQ(w.waitForExit(), 0);
}

// As a second launcher would: from another process.
TEST_F(Window, HandOverTable) {
    AppWindow w{AppWindow::OwnProcess{}};
    // Another program's window in front (minimising would need a window manager).
    HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_POPUP | WS_VISIBLE, 0, 0, 200, 200, nullptr, nullptr,
                                 nullptr, nullptr);
    SetForegroundWindow(other);
    // The starting point for the table: if the main window were already in front, neither a
    // refused nor an accepted message could show its effect.
    ASSERT_NE(GetForegroundWindow(), w.main());
    const wchar_t activate[] = L"activate";  // 18 bytes with the NUL
    const wchar_t unknown[] = L"dance";
    // 130 characters of 2 bytes make 260, above the limit of 256. The text is even in size and
    // properly terminated, so its length alone is the reason for the refusal.
    std::vector<wchar_t> big(130, L'a');
    big.back() = 0;
    struct Row {
        const char* name;
        ULONG_PTR tag;
        const void* data;
        DWORD bytes;
        LRESULT result;
    };
    const ULONG_PTR tag = 0x564E4143;
    // The refused rows each break one rule. With 16 bytes, for example, the size is even and in
    // range, but the last character is the final e instead of the NUL. The high-bits row has the
    // right low 32 bits, so it catches a tag compared after truncation. The accepted activate must
    // stay last, because it brings the window to the front.
    const std::vector<Row> rows = {
        {"size 0", tag, activate, 0, FALSE},
        {"size 17", tag, activate, 17, FALSE},
        {"odd", tag, activate, 15, FALSE},
        {"over 256 bytes", tag, big.data(), 260, FALSE},
        {"no terminator", tag, activate, 16, FALSE},
        {"wrong tag", 0x564E4144, activate, 18, FALSE},
        {"null data", tag, nullptr, 18, FALSE},
        {"high bits in dwData", tag | (static_cast<ULONG_PTR>(1) << 32), activate, 18, FALSE},
        {"unknown verb", tag, unknown, sizeof unknown, TRUE},
        {"activate", tag, activate, 18, TRUE},
    };
    for (const Row& row : rows) {
        // WM_COPYDATA has to be sent: Windows makes the data readable in the receiving process
        // only for the duration of the call.
        COPYDATASTRUCT data{row.tag, row.bytes, const_cast<void*>(row.data)};
        EXPECT_EQ(SendMessageW(w.main(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)), row.result) << row.name;
        // A refused message must have no effect either. The unknown verb is left out of this check
        // because it is accepted with TRUE.
        if (row.result == FALSE) {
            EXPECT_NE(GetForegroundWindow(), w.main()) << row.name;
        }
    }
    EXPECT_EQ(GetForegroundWindow(), w.main());
    DestroyWindow(other);
}

TEST_F(Window, PowerEventsAndTaskbarRestartKeepTheWindow) {
    AppWindow w;
    for (WPARAM event : {WPARAM{PBT_APMSUSPEND}, WPARAM{PBT_APMRESUMEAUTOMATIC}, WPARAM{PBT_POWERSETTINGCHANGE}}) {
        EXPECT_EQ(w.send(WM_POWERBROADCAST, event), TRUE) << event;
    }
    // Registering the same name gives the same message number in every process, so this is the
    // number the taskbar announces itself with when Explorer starts again.
    EXPECT_EQ(w.send(RegisterWindowMessageW(L"TaskbarButtonCreated")), 0);
    EXPECT_TRUE(IsWindow(w.main()));
    EXPECT_TRUE(w.enabled(200));
}

TEST_F(Window, CameraResultShowsTheErrorWithItsAdvice) {
    AppWindow w;
    // Posted because the handler opens a message box: a send would not return until the box was
    // closed, and this thread is the one that closes it.
    PostMessageW(w.main(), WM_APP_CAMERA, 0, reinterpret_cast<LPARAM>(new std::string("Camera failed")));
    HWND box = vt::findBox(L"Vantelle Camera");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(vt::boxText(box),
              L"Camera failed\n\nIf Windows denied camera access, enable Camera access and Let desktop apps access "
              L"your camera in Settings, then try again.");
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    // Waits up to 5 seconds (100 times 50 ms) for the box to go. Otherwise the search at the end
    // of the test could find this old box and take it for a new one.
    for (int i = 0; i < 100 && IsWindow(box); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    w.settle();
    // The control does not exist in every run, so its state is checked only when it does: after a
    // failed start it must be usable again and not checked.
    if (w.control(231)) {
        EXPECT_TRUE(w.enabled(231));
        EXPECT_FALSE(w.checked(231));
    }
    // An empty text is a started camera: no box.
    PostMessageW(w.main(), WM_APP_CAMERA, 0, reinterpret_cast<LPARAM>(new std::string));
    w.settle();
    EXPECT_EQ(vt::findBox(L"Vantelle Camera", 300), nullptr);
}

TEST_F(Window, EventsAreTakenAndShown) {
    AppWindow w;
    const RECT client = [&] {
        RECT r{};
        GetClientRect(w.main(), &r);
        return r;
    }();
    // Samples every second pixel of the status line's area, 188 columns by 19 rows, so two calls
    // can be compared as vectors. That shows whether the text changed, not what it says.
    auto statusLine = [&] {
        const vn::Frame f = w.capture();
        std::vector<COLORREF> line;
        for (int y = client.bottom - 102; y < client.bottom - 64; y += 2)
            for (int x = 24; x < 400; x += 2) line.push_back(at(w, f, w.main(), x, y));
        return line;
    };
    const auto before = statusLine();
    PostMessageW(w.main(), WM_APP_EVENT, 0,
                 reinterpret_cast<LPARAM>(new vn::Event{vn::EventType::error, "The headset did not answer."}));
    // An event type the window does not know, posted behind a real one: it has to be taken without
    // harm, leaving the window usable.
    PostMessageW(w.main(), WM_APP_EVENT, 0, reinterpret_cast<LPARAM>(new vn::Event{99, "unknown"}));
    w.settle();
    EXPECT_NE(statusLine(), before);  // the detail text replaced "Ready to connect"
    EXPECT_TRUE(w.enabled(200));
}

TEST_F(Window, SettingsPanelRules) {
    AppWindow w;
    // Checking 207 forces 208 on and locks it; clearing 207 only gives 208 back to the user. The
    // caption of 200 follows in both directions.
    w.check(207, true);
    EXPECT_TRUE(w.checked(208));
    EXPECT_FALSE(w.enabled(208));
    EXPECT_EQ(w.text(200), L"Connect");
    w.check(207, false);
    EXPECT_TRUE(w.enabled(208));
    EXPECT_EQ(w.text(200), L"Stream");

    // 213 governs the whole group from 214 to 217, while 215 governs only 216. That is why 214
    // must stay enabled when 215 is cleared further down.
    w.check(213, false);
    for (int id : {214, 215, 216, 217}) EXPECT_FALSE(w.enabled(id)) << id;
    w.check(213, true);
    for (int id : {214, 215, 216, 217}) EXPECT_TRUE(w.enabled(id)) << id;
    w.check(215, false);
    EXPECT_FALSE(w.enabled(216));
    EXPECT_TRUE(w.enabled(214));

    w.select(205, 1);
    EXPECT_FALSE(w.enabled(206));
    w.select(205, 0);
    EXPECT_TRUE(w.enabled(206));

    // The CRF caption follows the slider.
    SendMessageW(w.control(212), TBM_SETPOS, TRUE, 30);
    // TBM_SETPOS moves the slider without telling its parent, so the notification a drag would
    // cause is sent by hand, with the slider's handle in lParam.
    SendMessageW(GetParent(w.control(212)), WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, 30),
                 reinterpret_cast<LPARAM>(w.control(212)));
    EXPECT_EQ(w.text(212), L"Video quality \u00B7 CRF 30");
    EXPECT_NE(vt::readAll(vt::settingsFile()).find("crf=30"), std::string::npos);
}

// A read that fails (an empty port) leaves the stored file and the theme as they were; the
// next good read applies the appearance chosen meanwhile.
TEST_F(Window, FailedReadKeepsTheFileAndTheThemeInStep) {
    AppWindow w;
    // A good read first, so that there is a stored file to compare with after the failed one.
    w.check(213, true);
    const std::string stored = vt::readAll(vt::settingsFile());
    ASSERT_NE(stored.find("audio=1"), std::string::npos) << stored;
    HWND panel = GetParent(w.control(207));
    auto colours = [&] {
        const vn::Frame f = w.capture();
        return std::pair{at(w, f, w.main(), 8, 8), at(w, f, panel, 4, 4)};
    };
    const COLORREF lightWindow = RGB(246, 247, 249), lightPanel = RGB(255, 255, 255);
    EXPECT_TRUE(similar(colours().first, lightWindow)) << hex(colours().first);

    // The empty port makes the next read fail. Selecting the appearance then triggers that read,
    // and neither the file nor the colours may take the new choice: applying only one of them
    // would put the two out of step.
    w.setText(219, L"");
    w.select(225, 2);
    EXPECT_EQ(vt::readAll(vt::settingsFile()), stored);
    auto after = colours();
    EXPECT_TRUE(similar(after.first, lightWindow)) << hex(after.first);
    EXPECT_TRUE(similar(after.second, lightPanel)) << hex(after.second);

    w.setText(219, L"8090");
    // Any change in the panel triggers a full read, so this one also picks up the appearance
    // chosen while the port was empty.
    w.check(214, false);
    EXPECT_NE(vt::readAll(vt::settingsFile()).find("appearance=2"), std::string::npos);
    after = colours();
    EXPECT_TRUE(similar(after.first, RGB(24, 28, 34))) << hex(after.first);
    EXPECT_TRUE(similar(after.second, RGB(31, 36, 43))) << hex(after.second);
    w.save(w.capture(), L"dark");
}

TEST_F(Window, IdleLookAccentAndPlaceholder) {
    AppWindow w;
    const vn::Frame f = w.capture();
    w.save(f, L"idle");
    const RECT stream = w.rect(200);
    // The sample is taken at half the button's height and 6 pixels from its left edge, to hit the
    // background and not the centred caption.
    const int mid = (stream.bottom - stream.top) / 2;
    EXPECT_TRUE(similar(at(w, f, w.control(200), 6, mid), RGB(0, 116, 107)))
        << hex(at(w, f, w.control(200), 6, mid));
    // Record is disabled: a themed push button, not the accent.
    EXPECT_FALSE(similar(at(w, f, w.control(201), 6, mid), RGB(0, 116, 107), 20));

    HWND preview = FindWindowExW(w.main(), nullptr, L"VantellePreview", nullptr);
    ASSERT_NE(preview, nullptr);
    RECT pr{};
    GetClientRect(preview, &pr);
    EXPECT_EQ(at(w, f, preview, 3, 3), RGB(0, 0, 0));
    // The first placeholder line, in its own colour, around the middle of the preview.
    int first = 0, second = 0;
    // Counts pixels in a band of 96 rows across the preview. The tolerance of 6 lets slightly
    // blended text pixels count, yet the two colours lie 75 apart in red, so no pixel is counted
    // for both lines.
    for (int y = pr.bottom / 2 - 36; y < pr.bottom / 2 + 60; ++y)
        for (int x = 0; x < pr.right; ++x) {
            const COLORREF c = at(w, f, preview, x, y);
            first += similar(c, RGB(225, 229, 236), 6);
            second += similar(c, RGB(150, 160, 176), 6);
        }
    EXPECT_GT(first, 50);
    EXPECT_GT(second, 20);
}

// The value falls as the panel scrolls: control 207 lies at 50 at the top and at -20 after
// scrolling by 70.
int panelY(const AppWindow& w, int id) { return w.rect(id).top; }

TEST_F(Window, SectionsCollapseAndExpand) {
    AppWindow w;
    // With all sections collapsed the six headers lie 42 apart, at 302, 344, 386 and so on to 512;
    // control 222 follows at 598.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(panelY(w, 400 + i), 302 + 42 * i) << 400 + i;
    EXPECT_EQ(panelY(w, 222), 302 + 42 * 6 + 44);
    EXPECT_FALSE(w.visible(209));
    // The height that opening section 401 adds. It is larger when control 231 exists, and
    // everything below the section moves down by exactly this amount.
    const int video = w.control(231) ? 642 : 560;
    w.check(401, true);
    EXPECT_EQ(w.text(401), L"\u25BE Video settings");
    EXPECT_TRUE(w.visible(209));
    // 692 and 628 are the places of this control and of header 401 with section 400 open, and 344
    // is the header's place now. Section 400 thus accounts for 284, which leaves 408, still 64
    // below the header.
    EXPECT_EQ(panelY(w, 209), 692 - (628 - 344));  // section 400 above it stays collapsed
    EXPECT_EQ(panelY(w, 402), 302 + 42 * 2 + video);
    EXPECT_EQ(panelY(w, 222), 302 + 42 * 6 + 44 + video);
    w.check(401, false);
    EXPECT_EQ(w.text(401), L"\u25B8 Video settings");
    EXPECT_FALSE(w.visible(209));
    EXPECT_EQ(panelY(w, 222), 302 + 42 * 6 + 44);
}

// The scrolling tests need this first: only with the sections open is the panel's content taller
// than the panel.
void expandAll(const AppWindow& w) {
    for (int id = 400; id <= 405; ++id) w.check(id, true);
}

TEST_F(Window, ScrollsByWheelAndKeysAt96And144Dpi) {
    AppWindow w;
    expandAll(w);
    HWND panel = GetParent(w.control(207));
    // The delta is a signed value in the high word. The casts through short and WORD keep its 16
    // bits, so -120 arrives as 0xFF88 and is read back as negative.
    auto wheel = [&](int delta) {
        SendMessageW(panel, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(static_cast<short>(delta))), 0);
    };
    auto scrolled = [&] { return 50 * 1 - panelY(w, 207); };  // at 96 DPI
    EXPECT_EQ(scrolled(), 0);
    wheel(-120);
    EXPECT_EQ(scrolled(), 70);
    wheel(60);
    // Half a notch moves nothing: a proportional scroll would have gone back by 35.
    EXPECT_EQ(scrolled(), 70);
    SendMessageW(panel, WM_VSCROLL, SB_LINEDOWN, 0);
    EXPECT_EQ(scrolled(), 98);
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_ALL;
    GetScrollInfo(panel, SB_VERT, &si);
    SendMessageW(panel, WM_VSCROLL, SB_PAGEDOWN, 0);
    EXPECT_EQ(scrolled(), 98 + static_cast<int>(si.nPage));
    wheel(120 * 100);
    EXPECT_EQ(scrolled(), 0);
    wheel(-120 * 100);
    GetScrollInfo(panel, SB_VERT, &si);
    // The last position a scroll bar of this range and page size can reach, so the content's end
    // meets the panel's bottom edge.
    EXPECT_EQ(scrolled(), si.nMax - static_cast<int>(si.nPage) + 1);  // never beyond the end
    // Back to the top, because the positions checked after the change of DPI are those of an
    // unscrolled panel.
    wheel(120 * 100);

    // Moved to a monitor at 150 %: the suggested rectangle, scaled geometry and fonts.
    // (Wine keeps a window within the screen and the minimum tracking size.)
    RECT suggested{20, 10, 20 + 1560, 10 + 1020};
    // The window has to take the rectangle in lParam and rescale to 144 DPI, 1.5 times 96. The
    // sizes below follow from that: control 207 goes from 50 to 75, the 14-pixel body font to 21,
    // and the minimum width of 1000 to 1500.
    w.send(WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    RECT now{};
    GetWindowRect(w.main(), &now);
    EXPECT_EQ(now.left, 20);
    EXPECT_EQ(now.right - now.left, 1560);
    EXPECT_EQ(now.bottom - now.top, 1020);
    const RECT stream = w.rect(200);
    EXPECT_EQ(stream.right - stream.left, 174);
    EXPECT_EQ(stream.bottom - stream.top, 54);
    EXPECT_EQ(panelY(w, 207), 75);
    LOGFONTW body{}, small{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(w.control(200), WM_GETFONT, 0, 0)), sizeof body, &body);
    // Found as the sibling just before 207 in z-order, so the check depends on this label directly
    // preceding that control.
    HWND label = GetWindow(w.control(207), GW_HWNDPREV);  // "Recording settings"
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)), sizeof small, &small);
    EXPECT_EQ(body.lfHeight, -21);
    EXPECT_EQ(small.lfHeight, -18);
    MINMAXINFO mm{};
    w.send(WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm));
    EXPECT_EQ(mm.ptMinTrackSize.x, 1500);
    EXPECT_EQ(mm.ptMinTrackSize.y, 1020);

    const int top = panelY(w, 207);
    wheel(-120);
    // The steps scale too: a notch of 70 becomes 105 and a line of 28 becomes 42.
    EXPECT_EQ(top - panelY(w, 207), 105);
    SendMessageW(panel, WM_VSCROLL, SB_LINEDOWN, 0);
    EXPECT_EQ(top - panelY(w, 207), 105 + 42);
    SendMessageW(panel, WM_VSCROLL, SB_LINEUP, 0);
    EXPECT_EQ(top - panelY(w, 207), 105);
}

TEST_F(Window, TabRevealsTheFocusedControl) {
    AppWindow w;
    expandAll(w);
    HWND panel = GetParent(w.control(207));
    RECT client{};
    GetClientRect(panel, &client);
    // The window runs on a thread of its own and GetFocus answers only for the caller's, so the
    // focus is read through GetGUIThreadInfo with this thread id.
    const DWORD thread = GetWindowThreadProcessId(w.main(), nullptr);
    int panelStops = 0, deepest = 0;
    auto focused = [&] {
        GUITHREADINFO gui{};
        gui.cbSize = sizeof gui;
        GetGUIThreadInfo(thread, &gui);
        return gui.hwndFocus;
    };
    auto inView = [&](HWND h) {
        const RECT r = w.clientRectOf(h);
        return r.top >= 0 && r.bottom <= client.bottom;
    };
    HWND focus = focused();
    for (int i = 0; i < 80; ++i) {
        PostMessageW(focus ? focus : w.main(), WM_KEYDOWN, VK_TAB, 0);
        // The window thread moves the focus and then scrolls; wait for it to get there.
        HWND next = focus;
        for (int wait = 0; wait < 100; ++wait) {
            w.settle();
            next = focused();
            // Waiting ends when the focus has moved and is either outside the panel or already
            // scrolled into view. After 100 tries the loop gives up, and the check below reports a
            // control that stayed hidden.
            if (next != focus && (!next || GetParent(next) != panel || inView(next))) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        focus = next;
        if (focus && GetParent(focus) == panel) {
            ++panelStops;
            EXPECT_TRUE(inView(focus)) << GetDlgCtrlID(focus);
            deepest = std::max(deepest, GetScrollPos(panel, SB_VERT));
        }
    }
    // These two keep the test from passing emptily: Tab must really have walked through the panel,
    // and at least one control must have needed scrolling.
    EXPECT_GT(panelStops, 10);
    EXPECT_GT(deepest, 0) << "no focused control needed scrolling";
}

// Run with VT_EXPECT_MAXIMISED on displays of several sizes (own-display.sh).
TEST_F(Window, OpensMaximisedBelowTheWorkAreaThreshold) {
    const char* expected = std::getenv("VT_EXPECT_MAXIMISED");
    // Without the variable the display's size is not under the test's control, so neither outcome
    // could be called right. The value 1 expects a maximised window, any other value a normal one.
    if (!expected) GTEST_SKIP() << "needs a display of a chosen size";
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    AppWindow w;
    EXPECT_EQ(IsZoomed(w.main()) != FALSE, std::string(expected) == "1")
        << "work area " << work.right - work.left << "x" << work.bottom - work.top;
}

} // namespace

// Waits until the main window's rectangle is (or is no longer) r.
bool waitForRect(const AppWindow& w, const RECT& r, bool equal) {
    // Tries 200 times, 20 ms apart, so a change that never comes ends in false after some seconds
    // instead of hanging.
    for (int i = 0; i < 200; ++i) {
        w.settle();
        RECT now{};
        GetWindowRect(w.main(), &now);
        if ((EqualRect(&now, &r) != FALSE) == equal) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Play Sample Video disables itself while it has the focus: the focus goes on, so the keys
// still reach the window and Esc leaves full screen.
TEST_F(Window, EscLeavesFullScreenAfterTheFocusedButtonDisabledItself) {
    AppWindow w;
    const DWORD thread = GetWindowThreadProcessId(w.main(), nullptr);
    GUITHREADINFO gui{};
    gui.cbSize = sizeof gui;
    RECT before{};
    GetWindowRect(w.main(), &before);
    SendMessageW(w.control(223), BM_CLICK, 0, 0);  // the click focuses it
    w.settle();
    ASSERT_FALSE(w.enabled(223));
    ASSERT_TRUE(GetGUIThreadInfo(thread, &gui));
    // With no focused window the keys below would have no control to go to, and with the focus
    // left on the disabled button they would be lost.
    EXPECT_NE(gui.hwndFocus, nullptr);
    EXPECT_NE(gui.hwndFocus, w.control(223));
    vt::pressKey(VK_F11);
    // Has to hold before Esc is tried: had F11 done nothing, the rectangle would equal the old one
    // anyway and the last check would prove nothing.
    ASSERT_TRUE(waitForRect(w, before, false)) << "F11 did not enter full screen";
    w.save(w.capture(), L"full-screen-sample");
    vt::pressKey(VK_ESCAPE);
    EXPECT_TRUE(waitForRect(w, before, true)) << "Esc did not leave full screen";
    w.save(w.capture(), L"full-screen-left");
}

// The part of a capture at `r` (client coordinates of the main window), the capture's
// client origin moved by `shift`.
vn::Frame cut(const AppWindow& w, const vn::Frame& f, RECT r, POINT shift) {
    const POINT o = w.clientOrigin();
    vn::Frame part;
    part.width = r.right - r.left;
    part.height = r.bottom - r.top;
    for (int y = 0; y < part.height; ++y)
        for (int x = 0; x < part.width; ++x) {
            const COLORREF c = AppWindow::pixel(f, o.x + shift.x + r.left + x, o.y + shift.y + r.top + y);
            // Stored as blue, green, red and an opaque fourth byte, the order in which ink() reads
            // the pixels back.
            part.pixels.insert(part.pixels.end(), {GetBValue(c), GetGValue(c), GetRValue(c), 255});
        }
    return part;
}

// A toolbar control's rectangle in the main window's client coordinates.
RECT placeOf(const AppWindow& w, int id) {
    RECT r{};
    GetWindowRect(w.control(id), &r);
    // A null source means screen coordinates, and the rectangle is converted as its two corner
    // points.
    MapWindowPoints(nullptr, w.main(), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// Pixels that differ from the picture's most frequent colour: a control's text and border.
int ink(const vn::Frame& part) {
    // Packs each pixel into one number, leaving out the fourth byte. Sorting a copy puts equal
    // colours side by side, so the longest run is the background. Of 100 pixels with 80 white, 15
    // black and 5 grey the result is 20; a blank picture gives 0.
    std::vector<std::uint32_t> seen;
    for (std::size_t i = 0; i < part.pixels.size(); i += 4)
        seen.push_back(part.pixels[i] | part.pixels[i + 1] << 8 | part.pixels[i + 2] << 16);
    std::vector<std::uint32_t> sorted = seen;
    std::sort(sorted.begin(), sorted.end());
    std::uint32_t common = 0;
    std::size_t best = 0;
    for (std::size_t i = 0; i < sorted.size();) {
        std::size_t j = i;
        while (j < sorted.size() && sorted[j] == sorted[i]) ++j;
        if (j - i > best) {
            best = j - i;
            common = sorted[i];
        }
        i = j;
    }
    return static_cast<int>(std::count_if(seen.begin(), seen.end(), [&](std::uint32_t c) { return c != common; }));
}

// Grown to 1450 x 960 and then maximised, the window draws its toolbar and the host edit
// at their new places as they looked before: text and border, none blank or half drawn.
// Run in a Wine desktop (VANTELLE_WINE_DESKTOP), which carries out maximising and shows
// frames; without a window manager the X window keeps its size.
TEST_F(Window, ToolbarIsDrawnAfterTheWindowGrows) {
    if (!std::getenv("VANTELLE_WINE_DESKTOP")) GTEST_SKIP() << "needs a Wine desktop";
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);  // the screenshots' PNG encoder
    {
        AppWindow w;
        SetCursorPos(0, 0);  // no control hot
        const int ids[] = {201, 202, 203, 204, 205, 206, 200};
        const vn::Frame first = w.capture();
        w.save(first, L"toolbar-before");
        // The header, which the main window paints itself and whose place never changes.
        const RECT header{0, 0, 300, 76};
        const vn::Frame title = cut(w, first, header, {0, 0});
        // The header serves as the landmark for finding the client area, and a blank one would
        // match at any shift. The check on each control's ink has the same purpose: blank before
        // would equal blank after.
        ASSERT_GT(ink(title), 500);
        std::vector<vn::Frame> before;
        for (int id : ids) {
            before.push_back(cut(w, first, placeOf(w, id), {0, 0}));
            EXPECT_GT(ink(before.back()), 100) << id << " is not drawn to begin with";
        }
        auto expectDrawn = [&](const wchar_t* name) {
            const vn::Frame f = w.capture();
            w.save(f, name);
            // A Wine desktop shows a maximised window a frame's width off its rectangle: the
            // controls are compared where the header shows the client area to be.
            POINT shift{0, 0};
            int least = -1;
            // Tries all 17 x 17 shifts and keeps the one with the fewest differing pixels; least
            // is -1 until the first has been measured.
            for (int dy = -8; dy <= 8; ++dy)
                for (int dx = -8; dx <= 8; ++dx) {
                    const int n = vt::differing(cut(w, f, header, {dx, dy}), 0, 0, title);
                    if (least < 0 || n < least) {
                        least = n;
                        shift = {dx, dy};
                    }
                }
            // Only an exact match will do, as a wrong shift would make every control look changed.
            // A failure here leaves only the lambda, before the controls are compared.
            ASSERT_EQ(least, 0) << vn::toUtf8(name) << ": the header is not where it was";
            for (std::size_t i = 0; i < std::size(ids); ++i) {
                const vn::Frame now = cut(w, f, placeOf(w, ids[i]), shift);
                EXPECT_LE(vt::differing(now, 0, 0, before[i]), 20) << vn::toUtf8(name) << ": " << ids[i];
            }
        };
        SetWindowPos(w.main(), nullptr, 0, 0, 1450, 960, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        RECT r{};
        GetWindowRect(w.main(), &r);
        // Makes sure the new size was really granted; otherwise the comparison would run on a
        // window that had not grown.
        ASSERT_EQ(r.right - r.left, 1450);
        ASSERT_EQ(r.bottom - r.top, 960);
        expectDrawn(L"toolbar-grown");
        w.send(WM_SYSCOMMAND, SC_MAXIMIZE);  // from there, as its caption button does
        ASSERT_TRUE(IsZoomed(w.main()));
        expectDrawn(L"toolbar-maximised");
    }
    CoUninitialize();
}
