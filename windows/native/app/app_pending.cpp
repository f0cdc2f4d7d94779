// Window commands whose capture work has not landed in this build yet. Each one says so in
// the status line instead of pretending; the few plumbing pieces the window itself needs
// (posting events, the picture source, starting a job) are complete.
#include <stdexcept>

#include "app/app.h"
#include "link/helpers.h"
#include "link/installer.h"
#include "session/media.h"

namespace vn {

namespace {
// Never returns, which is why saveDialog() below can call it without returning a string.
// missing("streaming") gives "This build of Vantelle does not include streaming."
[[noreturn]] void missing(const char* what) {
    throw std::runtime_error(std::string("This build of Vantelle does not include ") + what + ".");
}
} // namespace

// The heap copy belongs to whoever handles WM_APP_EVENT, or is deleted here when the message
// cannot be posted.
void App::post(Event event) {
    if (event.type == EventType::frame) {
        frameFlag.store(true);
        return;
    }
    auto* heap = new Event(std::move(event));
    if (!PostMessageW(window, WM_APP_EVENT, 0, reinterpret_cast<LPARAM>(heap))) delete heap;
}

// Applies errors and finished installations; other events change nothing here but still end in
// refresh().
void App::onEvent(Event event) {
    if (event.type == EventType::error) {
        installing = false;
        releaseBusy();
        detail = toWide(event.text);
    } else if (event.type == EventType::info && event.text.rfind("INSTALLED\n", 0) == 0) {
        releaseBusy();
        installing = false;
        detail = toWide(event.text.substr(10));
        status = active ? L"Connected" : L"Ready to connect";
    }
    refresh();
}

std::shared_ptr<Media> App::media() {
    if (sampleMedia) return sampleMedia;
    if (session) return session->media();
    return {};
}

void App::async(std::function<void()> body) {
    App* app = this;
    // The future is kept in jobs because the destructor of one from std::async waits for its task:
    // dropping it here would block the caller until the body is done.
    jobs.push_back(std::async(std::launch::async, [app, body = std::move(body)] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        try {
            body();
        } catch (const std::exception& e) {
            app->post(Event{EventType::error, e.what()});
        }
        CoUninitialize();
    }));
}

void App::installJob(Settings s) {
    // An exception from installHeadsetApp() skips this post(), and async() posts it as an error
    // event instead.
    async([this, s = std::move(s)] { post(Event{EventType::info, "INSTALLED\n" + installHeadsetApp(s)}); });
}

// The worker answers with a heap string, empty when the camera started. If the window cannot be
// reached, nobody would switch the camera off, so the worker stops it. It holds a pointer to the
// member, so the App must outlive the job.
void App::cameraJob() {
    HWND target = window;
    VirtualCamera* cam = &camera;
    async([target, cam] {
        auto* text = new std::string;
        try {
            cam->start();
        } catch (const std::exception& e) {
            *text = e.what();
        }
        if (!PostMessageW(target, WM_APP_CAMERA, 0, reinterpret_cast<LPARAM>(text))) {
            cam->stop();
            delete text;
        }
    });
}

// Unknown verbs are ignored. Apart from "activate", the verbs lead to commands that throw through
// missing() below.
void App::action(const std::wstring& verb) {
    if (verb == L"activate") {
        ShowWindow(window, IsIconic(window) ? SW_RESTORE : SW_SHOW);
        SetForegroundWindow(window);
    } else if (verb == L"start-stream" || verb == L"stop-stream") {
        connect();
    } else if (verb == L"start-recording" || verb == L"stop-recording") {
        record(true);
    } else if (verb == L"screenshot") {
        screenshot(true);
    }
}

void App::connect() { missing("streaming"); }
void App::record(bool) { missing("recording"); }
void App::screenshot(bool) { missing("screenshots"); }
void App::toggleFullScreen() { missing("full screen"); }
// Does nothing where its neighbours throw, so callers carry on normally.
void App::updateShell(bool) {}
std::wstring App::saveDialog(const wchar_t*, const wchar_t*) { missing("the save dialog"); }
void App::library() { missing("the headset capture list"); }
void App::fetch(std::string, std::filesystem::path, std::string) { missing("capture downloads"); }
void App::trust() { missing("trusting this PC"); }
void App::showCaptures(const std::string&) { missing("the headset capture list"); }
void App::finishLocal(std::shared_ptr<Media>) { missing("recording"); }
void App::demo() { missing("the sample video"); }

} // namespace vn
