// The window's answer to each event: events go in through vn::App::post as a session or a
// job would send them, and the flags and texts are read back on the window thread.
#include <gtest/gtest.h>

#include <optional>

#include "app/app_driver.h"
#include "link/helpers.h"

namespace {

using vn::BusyWork;
using vn::WindowState;
namespace E = vn::EventType;

// Both names are well formed and differ in the seconds and in the last digit, so a reply that
// carries the second one passes the name check and still does not match a state waiting for the
// first.
const std::string capture = "Vantelle-2026-01-02_03-04-05+0100-0F8A1C2B-1111-2222-3333-444455556666.mp4";
const std::string other = "Vantelle-2026-01-02_03-04-06+0100-0F8A1C2B-1111-2222-3333-444455556667.mp4";

enum Source { session, screenshotJob, firstHold };  // who posts: a session, a job without hold, the first hold's job

// One case of the table. Rows do not build on each other: the state is written anew for each, so a
// row can be added, moved or removed on its own.
struct Row {
    const char* what;
    // May be null, which leaves the blank state as it is.
    std::function<void(WindowState&)> before;
    std::vector<BusyWork> holds;  // taken before the event, in order
    int type;
    std::string text;
    Source from;
    std::function<void(WindowState&)> expect;  // applied to the state before, gives the state after
    const wchar_t* box = nullptr;               // a message box the event shows
};

// These two say in an expectation whether a hold is left after the event: busy where one remains,
// idle where the last one was released.
void busy(WindowState& s) { s.busy = true; }
void idle(WindowState& s) { s.busy = false; }

std::vector<Row> rows() {
    const auto live = [](WindowState& s) { s.active = s.live = true; };
    // A recording that the headset has already confirmed. The capture name matters as much as the
    // flags, since a later headsetRecorded event is compared with it.
    const auto headsetRecordingRuns = [](WindowState& s) {
        s.active = s.live = s.recording = s.headsetRecording = true;
        s.headsetCaptureId = capture;
    };
    return {
        {"installation done", [](WindowState& s) { s.installing = true; }, {BusyWork::install}, E::info,
         "INSTALLED\nVantelle is installed.", firstHold,
         [](WindowState& s) {
             // The first line of the text selects the answer and is dropped; the rest becomes the
             // detail. With no session the status returns to "Ready to connect".
             s.installing = false;
             idle(s);
             s.detail = L"Vantelle is installed.";
             s.status = L"Ready to connect";
         },
         L"Vantelle is ready on your headset"},
        {"installation done during a session", [&](WindowState& s) { live(s), s.installing = true; }, {BusyWork::install},
         E::info, "INSTALLED\nok", firstHold,
         [](WindowState& s) {
             // The same event with a live session differs in the status alone: "Connected" instead
             // of "Ready to connect".
             s.installing = false;
             idle(s);
             s.detail = L"ok";
             s.status = L"Connected";
         },
         L"Vantelle is ready on your headset"},
        {"trusted while a download runs", nullptr, {BusyWork::trust, BusyWork::download}, E::info, "TRUSTED", firstHold,
         [](WindowState& s) {
             busy(s);  // the download's hold stays
             s.detail = L"This PC is trusted by your headset.";
         }},
        {"trusted with a line feed is a status", nullptr, {}, E::info, "TRUSTED\n", session,
         [](WindowState& s) { s.status = L"TRUSTED\n"; }},
        {"screenshot saved during a local finish", [&](WindowState& s) { live(s); }, {BusyWork::localFinish}, E::info,
         "SHOT\nC:\\shots\\a.png", screenshotJob,
         [](WindowState& s) {
             // The screenshot's event carries noJobHold, so it must not release the hold of the
             // local finish. The full path is kept as the last capture, while the detail shows the
             // file name alone: C:\shots\a.png gives "Saved · a.png".
             busy(s);
             s.lastCapturePath = L"C:\\shots\\a.png";
             s.detail = L"Saved \u00B7 a.png";
         }},
        {"SHOT further inside is a status", nullptr, {}, E::info, "x SHOT\ny", session,
         [](WindowState& s) { s.status = L"x SHOT\ny"; }},
        {"empty listing", nullptr, {BusyWork::listing}, E::info, "LIBRARY\n", firstHold,
         [](WindowState& s) {
             // The listing's hold must go even though there is nothing to show. The status is not
             // touched, so it is not named here.
             idle(s);
             s.detail = L"No completed captures on the headset.";
         }},
        {"failed screenshot during a headset recording", headsetRecordingRuns, {}, E::error, "No video frame is available",
         screenshotJob, [](WindowState& s) { s.detail = L"No video frame is available"; }},
        {"session error while finalising on the headset", headsetRecordingRuns, {BusyWork::headsetFinish}, E::error,
         "The headset could not finish the recording.", session,
         [](WindowState& s) {
             // An error from the session itself ends the headset recording: the finish hold, the
             // recording flag and the awaited name all go. The row before shows the contrast,
             // where a failed screenshot changes nothing but the detail.
             s.recording = false;
             idle(s);
             s.headsetCaptureId.clear();
             s.detail = L"The headset could not finish the recording.";
         }},
        {"failed listing during a download", nullptr, {BusyWork::listing, BusyWork::download}, E::error,
         "Headset command failed or timed out.", firstHold,
         [](WindowState& s) {
             // The failing job releases its own hold, the listing; the download's hold keeps the
             // window busy.
             busy(s);
             s.detail = L"Headset command failed or timed out.";
         }},
        {"installation failed", [](WindowState& s) { s.installing = true; }, {BusyWork::install}, E::error, "No flatpak",
         firstHold,
         [](WindowState& s) {
             // A failure ends the installation just as success does, but leaves the status alone
             // and shows the other box.
             s.installing = false;
             idle(s);
             s.detail = L"No flatpak";
         },
         L"Could not install Vantelle on the headset"},
        {"session error while installing", [&](WindowState& s) { live(s), s.installing = true; }, {BusyWork::install},
         E::error, "No video", session,
         [](WindowState& s) {
             // The error comes from the session, not from the install job, so the installing flag
             // and the hold stay until that job reports for itself.
             busy(s);
             s.detail = L"No video";
         }},
        {"started", [](WindowState& s) { s.active = true; }, {}, E::started, "Waiting for video\u2026", session,
         [](WindowState& s) {
             s.live = true;
             s.status = L"Waiting for video\u2026";
         }},
        {"headset confirms the recording", [&](WindowState& s) { live(s), s.headsetCaptureId = capture; },
         {BusyWork::headsetStart}, E::headsetRecording, "whatever", session,
         [](WindowState& s) {
             // The text of this event is ignored: "whatever" appears nowhere in the result. The
             // confirmation releases the start hold and turns the recording flag on.
             s.recording = true;
             idle(s);
             s.status = L"Recording on headset";
         }},
        {"recorded with a bad name", headsetRecordingRuns, {BusyWork::headsetFinish}, E::headsetRecorded, "x.mp4", session,
         [](WindowState& s) { busy(s); }},
        {"recorded under another name", headsetRecordingRuns, {BusyWork::headsetFinish}, E::headsetRecorded, other, session,
         [](WindowState& s) {
             // A valid name ends the wait even when it is not the awaited one. Nothing is
             // downloaded then, and the detail names the file that the headset reported, not the
             // one expected.
             s.recording = false;
             idle(s);
             s.headsetCaptureId.clear();
             s.detail = L"Recording retained on headset: " + vn::toWide(other);
         }},
        {"recorded without a destination", headsetRecordingRuns, {BusyWork::headsetFinish}, E::headsetRecorded, capture,
         session,
         [](WindowState& s) {
             // Here the name matches, but no destination was set up for it, so no download follows
             // and the window goes idle.
             s.recording = false;
             idle(s);
             s.headsetCaptureId.clear();
             s.detail = L"Recording retained on headset: " + vn::toWide(capture);
         }},
        {"download saved while a recording runs", headsetRecordingRuns, {BusyWork::download}, E::saved, "C:\\v\\b.mp4",
         firstHold,
         [](WindowState& s) {
             // The event belongs to the download job, so it releases that hold and leaves the
             // running recording alone. The row below sends the same type from the session, and
             // there the recording flag is cleared.
             idle(s);
             s.lastCapturePath = L"C:\\v\\b.mp4";
             s.detail = L"Saved \u00B7 b.mp4";
             s.status = L"Connected";
         }},
        {"the session saved its open recording", [&](WindowState& s) { live(s), s.recording = true; }, {}, E::saved,
         "C:\\v\\c.mp4", session,
         [](WindowState& s) {
             s.recording = false;
             s.lastCapturePath = L"C:\\v\\c.mp4";
             s.detail = L"Saved \u00B7 c.mp4";
             s.status = L"Connected";
         }},
        {"local finish with nothing left to save",
         [&](WindowState& s) { live(s), s.lastCapturePath = L"C:\\v\\old.mp4", s.detail = L"Saved \u00B7 old.mp4"; },
         {BusyWork::localFinish}, E::saved, "", firstHold,
         [](WindowState& s) {
             // An empty path means that no file was written: the hold goes, while the previous
             // capture and its detail stay as they were.
             idle(s);
             s.status = L"Connected";
         }},
        {"ended during a headset start and a download",
         [&](WindowState& s) { live(s), s.ending = true, s.headsetCaptureId = capture; },
         {BusyWork::headsetStart, BusyWork::download}, E::ended, "", session,
         [](WindowState& s) {
             // The end of the session releases the headset start but not the download, so the
             // status reads "Finishing save…" rather than "Disconnected".
             s.active = s.live = s.ending = false;
             s.headsetCaptureId.clear();
             busy(s);
             s.status = L"Finishing save\u2026";
         }},
        {"ended while finalising on the headset", headsetRecordingRuns, {BusyWork::headsetFinish}, E::ended, "", session,
         [](WindowState& s) {
             // With no download left to wait for, the same event leads straight to idle and
             // "Disconnected".
             s.active = s.live = s.recording = false;
             s.headsetCaptureId.clear();
             idle(s);
             s.status = L"Disconnected";
         }},
        {"an unknown type", nullptr, {}, 42, "x", session, [](WindowState&) {}},
    };
}

// Compares the fields that the expectations rely on. Others, such as headsetRecording, are set by
// some rows but not compared, so a row that needs one must add it here. Texts are compared as
// UTF-8, which keeps failure messages readable.
void expectSame(const WindowState& got, const WindowState& want, const char* what) {
    EXPECT_EQ(got.active, want.active) << what;
    EXPECT_EQ(got.live, want.live) << what;
    EXPECT_EQ(got.recording, want.recording) << what;
    EXPECT_EQ(got.busy, want.busy) << what;
    EXPECT_EQ(got.ending, want.ending) << what;
    EXPECT_EQ(got.installing, want.installing) << what;
    EXPECT_EQ(got.headsetCaptureId, want.headsetCaptureId) << what;
    EXPECT_EQ(got.lastCapturePath, want.lastCapturePath) << what;
    EXPECT_EQ(vn::toUtf8(got.status), vn::toUtf8(want.status)) << what;
    EXPECT_EQ(vn::toUtf8(got.detail), vn::toUtf8(want.detail)) << what;
}

TEST(WindowEvents, EachEventInEachState) {
    vt::AppDriver driver;
    // Taken before the first write, so that each row starts from the state of a window just
    // opened.
    const WindowState blank = driver.state();
    for (const Row& row : rows()) {
        // A fresh state for each row: idle, no holds.
        std::vector<int> holds;
        driver.onWindow([&](vn::App& app) {
            vn::WindowState s = blank;
            if (row.before) row.before(s);
            vn::AppProbe::write(app, s);
            for (BusyWork w : row.holds) holds.push_back(vn::AppProbe::hold(app, w));
        });
        // Read after the holds are taken, so whatever they changed is already in it and expect has
        // to name the effect of the event alone.
        const WindowState before = driver.state();
        vn::Event e{row.type, row.text};
        // The job number decides which hold an event may release. holds.at(0) is evaluated for
        // firstHold rows alone and throws if such a row takes no hold.
        e.job = row.from == session ? 0 : row.from == screenshotJob ? vn::noJobHold : holds.at(0);
        const int seen = driver.eventMessages();
        driver.post(e);
        // The expected box is answered here, so the check of both titles further down also catches
        // a second one.
        if (row.box) {
            EXPECT_TRUE(driver.answerBox(row.box, IDOK)) << row.what;
        }
        WindowState want = before;
        row.expect(want);
        expectSame(driver.state(), want, row.what);
        EXPECT_EQ(driver.eventMessages(), seen + 1) << row.what;
        // Both titles are looked for in each row, with or without an expected box. A stray one is
        // closed as well, so that it cannot disturb the rows that follow.
        for (const wchar_t* title : {L"Vantelle is ready on your headset", L"Could not install Vantelle on the headset"}) {
            if (driver.boxShown(title)) {
                ADD_FAILURE() << row.what << ": unexpected box";
                driver.answerBox(title, IDOK);
            }
        }
        // Leave no hold behind for the next row.
        driver.onWindow([](vn::App& app) { vn::AppProbe::clearHolds(app); });
    }
}

// A frame raises the flag only: the preview follows within the timer's period, and nothing
// is posted that could pile up.
TEST(WindowEvents, FramesRaiseTheFlagWithoutAMessage) {
    vt::AppDriver driver;
    // The waiting text is what the timer has to replace; without it the wait below could not tell
    // a preview from the starting state.
    driver.write([](WindowState& s) { s.active = s.live = true; s.status = L"Waiting for video\u2026"; });
    const int posted = driver.eventMessages();
    for (int i = 0; i < 1000; ++i) driver.post({vn::EventType::frame, ""});
    // An empty call takes a turn on the window thread before the count is read.
    driver.onWindow([](vn::App&) {});
    EXPECT_EQ(driver.eventMessages(), posted);
    EXPECT_TRUE(driver.waitFor([](const WindowState& s) { return s.status == L"Live preview \u00B7 Silent"; }, 5000));
    // The state was made active without a session behind it; this event makes it inactive again
    // before the driver goes away.
    driver.post({vn::EventType::ended, ""});
}

} // namespace
