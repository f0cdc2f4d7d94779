// Capture commands: Stream and End, Record, Screenshot, full screen, and the action verbs.
#include "app/app.h"

#include <chrono>
#include <exception>

#include "app/capture_paths.h"
#include "link/captures.h"
#include "link/helpers.h"
#include "session/media.h"
#include "session/png.h"

namespace vn {

namespace {

// Nanoseconds on the steady clock, which setting the PC's time does not move, so a value means
// something only next to another from this clock.
std::int64_t steadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// Works as a toggle: active decides whether a call starts a session or ends the running source.
// The end is merely requested here. sessionEnded() resets the flags later, and until then ending
// makes further calls return at once.
void App::connect() {
    if (ending || closing || updateInstalling) return;
    if (active) {
        ending = true;
        status = L"Finishing capture and disconnecting\u2026";
        if (session) session->stop();
        sampleStop = true;
        refresh();
        return;
    }
    if (isBusy()) return;
    readSettings();
    // The session runs before the window calls itself active, so a start that fails leaves
    // the window idle instead of waiting for an end that never comes.
    auto fresh = std::make_unique<Session>(settings);
    // Set before start() so that the first event already has somewhere to go. post() queues
    // everything but frames for the window, so a quick "started" is applied after live is cleared
    // below.
    fresh->onEvent = [this](Event e) { post(std::move(e)); };
    fresh->start();
    detail.clear();
    active = true;
    live = false;
    status = L"Connecting to headset\u2026";
    std::unique_ptr<Session> previous = std::move(session);
    session = std::move(fresh);
    previous.reset();
    refresh();
}

void App::record(bool automatic) {
    if (isBusy()) return;
    if (recording) {
        if (headsetRecording) {
            markBusy(BusyWork::headsetFinish);
            status = L"Finalizing on headset\u2026";
            // Sent even when the session is failing; its end or error settles the hold.
            if (session) session->send("RECORD_STOP\n");
        } else if (std::shared_ptr<Media> m = media()) {
            // The job first: when it cannot start, the recording stays open and stoppable.
            finishLocal(std::move(m));
            recording = false;
            status = L"Finalizing recording\u2026";
        }
        refresh();
        return;
    }
    if (!active || !live) return;
    const std::wstring destination = automatic ? capturePath(true).wstring()
                                               : saveDialog(L"mp4", captureFileName(L"mp4").c_str());
    if (destination.empty() || gone) return;
    // An End, a close or a "stop-stream" while the dialog was open ends the session too.
    if (!active || !live || ending || closing)
        throw std::runtime_error("The connection ended before recording started.");
    // The dialog is modal: a verb or an event may have started or settled a recording meanwhile.
    if (recording || isBusy()) return;
    pendingDestination = destination;
    recordingStart = steadyNow();
    headsetRecording = !sampleMedia && (settings.headset || settings.recordingOnly);
    if (headsetRecording) {
        headsetCaptureId = newCaptureId("mp4");
        const int hold = markBusy(BusyWork::headsetStart);
        status = L"Starting headset recording\u2026";
        if (!session || !session->send("RECORD " + headsetCaptureId + "\n")) {
            releaseBusy(hold);
            headsetCaptureId.clear();
            throw std::runtime_error("The headset connection is closed");
        }
    } else {
        std::shared_ptr<Media> m = media();
        if (!m) throw std::runtime_error("No live video");
        const bool audio = !sampleMedia && settings.audio && (settings.game || settings.microphone);
        m->startRecording(destination, audio);
        recording = true;
        status = L"Recording on this PC";
    }
    refresh();
}

void App::screenshot(bool automatic) {
    std::shared_ptr<Media> m = media();
    if (!m) return;
    Frame picture = m->snapshot();
    const std::wstring destination = automatic ? capturePath(false).wstring()
                                               : saveDialog(L"png", captureFileName(L"png").c_str());
    // The dialog is modal: the window may have been closed or destroyed while it was open.
    if (destination.empty() || gone || closing || updateInstalling) return;
    job(noJobHold, [picture = std::move(picture), destination]() {
        writePng(picture, destination);
        return Event{EventType::info, "SHOT\n" + toUtf8(destination)};
    });
}

void App::toggleFullScreen() {
    fullScreen = !fullScreen;
    if (fullScreen) {
        // Position and style are read before either changes, since leaving full screen restores
        // exactly these two.
        GetWindowRect(window, &savedRect);
        savedStyle = GetWindowLongPtrW(window, GWL_STYLE);
        SetWindowLongPtrW(window, GWL_STYLE, savedStyle & ~static_cast<LONG_PTR>(WS_OVERLAPPEDWINDOW));
        MONITORINFO info{};
        info.cbSize = sizeof info;
        GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info);
        const RECT& r = info.rcMonitor;
        // SWP_FRAMECHANGED makes Windows apply the style written above. The size comes from the
        // edges: a monitor from 1920 to 3840 is 1920 wide.
        SetWindowPos(window, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_FRAMECHANGED);
    } else {
        SetWindowLongPtrW(window, GWL_STYLE, savedStyle);
        SetWindowPos(window, nullptr, savedRect.left, savedRect.top, savedRect.right - savedRect.left,
                     savedRect.bottom - savedRect.top, SWP_FRAMECHANGED | SWP_NOZORDER);
    }
    layout();
}

// Looks the verb up in the rule table, packs the window's present state into bits and lets
// verbAllowed() compare the two. Unknown or disallowed verbs are dropped without a message.
void App::action(const std::wstring& verb) {
    const VerbRule* rule = findVerb(verb);
    if (!rule) return;
    using namespace VerbState;
    const std::shared_ptr<Media> m = media();
    unsigned state = 0;
    if (active) state |= VerbState::active;
    if (live) state |= VerbState::live;
    if (recording) state |= VerbState::recording;
    if (isBusy()) state |= busy;
    if (ending) state |= VerbState::ending;
    if (closing || updateInstalling) state |= blocked;
    if (m && m->hasFrame()) state |= hasFrame;
    if (settings.recordingOnly && !sampleMedia) state |= recordingOnly;
    if (!verbAllowed(*rule, state)) return;
    switch (rule->verb) {
    case Verb::activate:
        ShowWindow(window, IsIconic(window) ? SW_RESTORE : SW_SHOW);
        SetForegroundWindow(window);
        break;
    case Verb::startStream:
        SendMessageW(find(207), BM_SETCHECK, BST_UNCHECKED, 0);
        connect();
        break;
    // Starting and stopping end in the same toggle, so past verbAllowed() nothing but active
    // decides which of the two happens.
    case Verb::stopStream:
        connect();
        break;
    case Verb::startRecording:
    case Verb::stopRecording:
        record(true);
        break;
    case Verb::screenshot:
        screenshot(true);
        break;
    }
}

// Signing out or shutting down: Windows ends the process after this returns, so an open
// recording is finished here and the session told to stop.
// Every step runs also when finishing the recording fails; that failure is shown after them.
void App::endSession() {
    std::exception_ptr failure;
    if (std::shared_ptr<Media> m = media(); m && m->isRecording()) {
        try {
            const std::filesystem::path saved = m->finishRecording();
            if (!saved.empty()) lastCapturePath = saved.wstring();
        } catch (...) {
            failure = std::current_exception();
        }
        recording = false;  // closed either way
    }
    if (session) session->stop();
    sampleStop = true;
    updateShutdownBlock();
    if (failure) std::rethrow_exception(failure);
}

} // namespace vn
