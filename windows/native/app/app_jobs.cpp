// Background jobs: the runner, the headset jobs and their starters, the capture menu.
#include "app/app.h"

#include "app/capture_paths.h"
#include "link/captures.h"
#include "link/download.h"
#include "link/helpers.h"
#include "link/installer.h"
#include "link/route.h"
#include "link/trust.h"
#include "session/media.h"

namespace vn {

void App::async(std::function<void()> body) {
    App* app = this;
    jobs.push_back(std::async(std::launch::async, [app, body = std::move(body)] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        try {
            body();
        } catch (const std::exception& e) {
            app->post(Event{EventType::error, e.what(), noJobHold});
        } catch (...) {
            app->post(Event{EventType::error, unexpectedFailure, noJobHold});
        }
        CoUninitialize();
    }));
}

// A job whose result or error names its busy hold, so that only it releases the hold. When
// the job cannot start, the hold goes at once and the failure reaches the caller.
void App::job(int hold, std::function<Event()> body) {
    App* app = this;
    try {
        jobs.push_back(std::async(std::launch::async, [app, hold, body = std::move(body)] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            Event result;
            try {
                result = body();
            } catch (const std::exception& e) {
                result = Event{EventType::error, e.what()};
            } catch (...) {
                result = Event{EventType::error, unexpectedFailure};  // the hold still goes
            }
            result.job = hold;
            CoUninitialize();
            app->post(std::move(result));
        }));
    } catch (...) {
        if (hold > 0) releaseBusy(hold);
        throw;
    }
}

void App::library() {
    if (isBusy() || closing) return;
    if (!active) readSettings();
    const int hold = markBusy(BusyWork::listing);
    status = L"Reading headset captures\u2026";
    job(hold, [s = settings]() {
        const Route route = resolveRoute(s);
        return Event{EventType::info, listingText(listCaptures(s, route.headsetAddress))};
    });
    refresh();
}

void App::fetch(std::string name, std::filesystem::path destination, std::string folder) {
    const int hold = markBusy(BusyWork::download);
    try {
        status = L"Downloading and verifying capture\u2026";
        Settings s = settings;
        // A session whose route is not known yet has no address: resolve it as without one.
        std::string address = session ? session->headsetAddress() : std::string();
        if (address.empty() && !s.usb) address = resolveRoute(s).headsetAddress;
        job(hold, [s = std::move(s), address = std::move(address), name = std::move(name),
                   destination = std::move(destination), folder = std::move(folder)]() {
            const std::filesystem::path saved = fetchCapture(s, address, Capture{name, 0, 0, folder}, destination);
            return Event{EventType::saved, toUtf8(saved.wstring())};
        });
    } catch (...) {
        releaseBusy(hold);
        throw;
    }
    refresh();
}

void App::trust() {
    if (closing) return;
    if (!active) readSettings();
    if (settings.usb) throw std::runtime_error("Select Network (SSH) to trust this PC.");
    const int answer = MessageBoxW(
        window,
        L"Add this PC\u2019s dedicated public key to the headset? Future connections can sign in without a password. "
        L"The private key stays in your Windows account. Remove the Vantelle key from the headset\u2019s "
        L"authorized_keys to revoke access.",
        L"Trust this PC", MB_ICONQUESTION | MB_YESNO);
    if (answer != IDYES || closing || gone) return;
    const int hold = markBusy(BusyWork::trust);
    job(hold, [s = settings]() {
        trustThisPc(s, resolveRoute(s).headsetAddress);
        return Event{EventType::info, "TRUSTED"};
    });
    refresh();
}

void App::showCaptures(const std::string& listing) {
    const std::vector<Capture> captures = parseCaptures(listing);
    // A closing window only finishes what runs: no menu it could be destroyed under.
    if (closing || gone) {
        refresh();
        return;
    }
    if (captures.empty()) {
        detail = L"No completed captures on the headset.";
        refresh();
        return;
    }
    HMENU menu = CreatePopupMenu();
    for (std::size_t i = 0; i < captures.size(); ++i)
        AppendMenuW(menu, MF_STRING, i + 1, toWide(captureMenuLabel(captures[i])).c_str());
    POINT cursor{};
    GetCursorPos(&cursor);
    const UINT_PTR chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY, cursor.x, cursor.y, 0, window, nullptr);
    DestroyMenu(menu);
    if (chosen >= 1 && chosen <= captures.size() && !closing && !gone) {
        const Capture& c = captures[chosen - 1];
        const std::wstring destination = saveDialog(toWide(captureFileType(c.name)).c_str(), toWide(c.name).c_str());
        // The dialog is modal: the window may have begun closing meanwhile.
        if (!destination.empty() && !closing && !gone) fetch(c.name, destination, c.folder);
    }
    refresh();
}

void App::finishLocal(std::shared_ptr<Media> m) {
    const int hold = markBusy(BusyWork::localFinish);
    job(hold, [m = std::move(m)]() { return Event{EventType::saved, toUtf8(m->finishRecording().wstring())}; });
}

void App::installHeadset() {
    if (isBusy() || recording || installing || closing) return;
    if (!active) readSettings();
    const int hold = markBusy(BusyWork::install);
    installJob(settings, hold);  // releases the hold when the job cannot start
    installHold = hold;
    installing = true;
    status = L"Installing on Steam Frame\u2026 Runtime downloads may take several minutes.";
    refresh();
}

void App::installJob(Settings s, int hold) {
    job(hold, [s = std::move(s)]() { return Event{EventType::info, "INSTALLED\n" + installHeadsetApp(s)}; });
}

// Every way out of the camera job answers with WM_APP_CAMERA, whose arrival enables the
// switch again: without it the switch would stay disabled for good. A null text is a
// failure that has no words of its own.
void App::cameraJob() {
    HWND target = window;
    VirtualCamera* cam = &camera;
    try {
        async([target, cam] {
            std::string error;
            try {
                cam->start();
            } catch (const std::exception& e) {
                error = e.what();
            } catch (...) {
                error = cameraStartFailed;
            }
            std::string* text = nullptr;
            try {
                text = new std::string(std::move(error));
            } catch (...) {
                cam->stop();   // the window will count it as off
            }
            if (!PostMessageW(target, WM_APP_CAMERA, 0, reinterpret_cast<LPARAM>(text))) {
                cam->stop();
                delete text;
            }
        });
    } catch (...) {
        // No worker: answer for the job at once.
        PostMessageW(window, WM_APP_CAMERA, 0, 0);
    }
}

} // namespace vn
