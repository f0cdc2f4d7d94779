// Events from sessions, jobs and the sample video, applied on the window thread.
#include "app/app.h"

#include <utility>

#include "link/captures.h"
#include "link/headset_command.h"
#include "link/helpers.h"
#include "session/media.h"

namespace vn {

namespace {

// A backward search from position 0 can match just at the start, so a long text is not scanned.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

std::wstring fileName(const std::wstring& path) { return std::filesystem::path(path).filename().wstring(); }

} // namespace

// Hands an event from a worker thread to the window thread. Frames merely raise a flag, so a fast
// stream cannot fill the message queue. Other events travel as a heap copy that the receiver of
// WM_APP_EVENT owns; if posting fails, nobody will receive it and it is deleted here.
void App::post(Event event) {
    if (event.type == EventType::frame) {
        frameFlag.store(true);
        return;
    }
    auto* heap = new Event(std::move(event));
    if (!PostMessageW(window, WM_APP_EVENT, 0, reinterpret_cast<LPARAM>(heap))) delete heap;
}

// The sample video goes before a session. The result can be null, so callers test it before use.
std::shared_ptr<Media> App::media() {
    if (sampleMedia) return sampleMedia;
    if (session) return session->media();
    return {};
}

// The headset's recording is over (done, failed or its session gone): its busy holds and its
// id go with it, so a later unrelated error cannot touch another recording.
void App::headsetRecordingEnded() {
    releaseBusy(BusyWork::headsetStart);
    releaseBusy(BusyWork::headsetFinish);
    headsetCaptureId.clear();
}

void App::onEvent(Event event) {
    const std::string& text = event.text;
    const bool fromJob = event.job != 0;
    // The installation's hold stays until its box is closed: the timer, running inside the
    // box's loop, would otherwise destroy a closing window under it. The guard releases it
    // however the handling ends.
    const bool installResult = installing && event.job > 0 && event.job == installHold;
    if (event.job > 0 && !installResult) releaseBusy(event.job);
    struct Release {
        App& app;
        int hold;
        void now() {
            if (hold > 0) app.releaseBusy(std::exchange(hold, 0));
        }
        ~Release() { now(); }
    } release{*this, installResult ? event.job : 0};
    switch (event.type) {
    case EventType::info:
        if (startsWith(text, "INSTALLED\n")) {
            installing = false;
            installHold = 0;
            detail = toWide(text.substr(10));
            status = active ? L"Connected" : L"Ready to connect";
            MessageBoxW(window, detail.c_str(), L"Vantelle is ready on your headset", MB_OK | MB_ICONINFORMATION);
        } else if (text == "TRUSTED") {
            detail = L"This PC is trusted by your headset.";
        } else if (startsWith(text, "SHOT\n")) {
            lastCapturePath = toWide(text.substr(5));
            detail = L"Saved \u00B7 " + fileName(lastCapturePath);
        } else if (startsWith(text, "LIBRARY\n")) {
            showCaptures(text.substr(8));
        } else {
            status = toWide(text);
        }
        break;
    case EventType::error:
        // Only the installation's own failure is an install failure.
        if (installResult) {
            installing = false;
            installHold = 0;
            MessageBoxW(window, toWide(text).c_str(), L"Could not install Vantelle on the headset", MB_OK | MB_ICONERROR);
        }
        detail = toWide(text);
        // The route the settings chose lacks its tool: a good read of the panel takes it away.
        if (isMissingToolSentence(text)) settingsFault = detail;
        // A session's error while the headset was asked to record ends that request.
        if (!fromJob && !headsetCaptureId.empty()) {
            recording = false;
            headsetRecordingEnded();
        }
        break;
    case EventType::started:
        live = true;
        status = toWide(text);
        break;
    case EventType::ended:
        sessionEnded();
        break;
    case EventType::headsetRecording:
        recording = true;
        releaseBusy(BusyWork::headsetStart);
        recordingStart = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
        status = L"Recording on headset";
        break;
    case EventType::headsetRecorded:
        if (!isCaptureName(text)) break;
        recording = false;
        {
            const bool requested = text == headsetCaptureId && !pendingDestination.empty();
            headsetRecordingEnded();
            if (requested) {
                fetch(text, pendingDestination, "");
            } else {
                detail = L"Recording retained on headset: " + toWide(text);
            }
        }
        break;
    case EventType::saved:
        // A download leaves the recording flag to the recording that may still run.
        if (!fromJob) recording = false;
        if (!text.empty()) {
            lastCapturePath = toWide(text);
            detail = L"Saved \u00B7 " + fileName(lastCapturePath);
        }
        status = active ? L"Connected" : L"Ready to connect";
        break;
    default:
        break;
    }
    release.now();  // before refresh, which shows the window free again
    refresh();
}

// Shared end for a session and the sample video. The sample thread is joined before its media is
// let go, so this call lasts until the thread returns.
void App::sessionEnded() {
    camera.clear();
    ending = recording = active = live = false;
    frameFlag.store(false);
    headsetRecordingEnded();
    if (sampleThread.joinable()) sampleThread.join();
    sampleMedia.reset();
    // Moved out of the member first, so media() no longer reaches the session while it is being
    // destroyed.
    std::unique_ptr<Session> ended = std::move(session);
    ended.reset();
    status = isBusy() ? L"Finishing save\u2026" : L"Disconnected";
    // A close that had to wait is asked for again. With a job still running it is not posted here.
    if (closing && !isBusy()) PostMessageW(window, WM_CLOSE, 0, 0);
}

} // namespace vn
