// The main window procedure: messages, commands, the 50-ms timer, closing and the
// messages other threads and programs send to the window.
#include "app/app.h"

#include <commctrl.h>
#include <shellapi.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "app/entry.h"
#include "app/window_rules.h"
#include "launcher/update_host.h"
#include "link/helpers.h"
#include "link/quoting.h"
#include "session/media.h"

#ifndef WM_DPICHANGED
// The SDK headers define it only when WINVER is high enough.
#define WM_DPICHANGED 0x02E0
#endif

namespace vn {

// Set when the library loads, before VantelleMain runs.
const UINT taskbarButtonCreatedMessage = RegisterWindowMessageW(L"TaskbarButtonCreated");

namespace {
constexpr const wchar_t* updateRefusal = L"End streaming and finish saving before installing an update.";
constexpr const wchar_t* updateFailed =
    L"The update could not be downloaded or verified. Nothing was installed; you can try again.";
} // namespace

// Static entry that Windows calls. It finds the App stored with the window and passes the message
// to handle. No exception may leave it, since the caller is system code: a failure becomes the
// detail text, and the message then gets the default handling.
LRESULT CALLBACK App::proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // CreateWindowEx passes the App pointer here. Messages that arrive earlier, such as the first
    // WM_GETMINMAXINFO, find no App and go to the default procedure.
    if (message == WM_NCCREATE) {
        auto* app = static_cast<App*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(app));
        app->window = hwnd;
    }
    auto* app = reinterpret_cast<App*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!app) return DefWindowProcW(hwnd, message, wParam, lParam);
    try {
        return app->handle(message, wParam, lParam);
    } catch (const std::exception& e) {
        app->fail(e);
    } catch (...) {
        app->failWithoutWords();
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Shared by proc and by timer, so a failed message and a failed background job are shown in the
// same way.
void App::fail(const std::exception& e) {
    // Busy holds stay with their work: a command that failed has released its own.
    detail = toWide(e.what());
    refresh();
}

void App::failWithoutWords() {
    detail = toWide(unexpectedFailure);
    refresh();
}

// A case that returns has dealt with the message; one that breaks out of the switch also gets the
// default handling.
LRESULT App::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    // A registered message has its number only at run time, so it cannot be a case label. The
    // number is 0 when registering failed, and the second test keeps WM_NULL from matching then.
    // Explorer sends the message again after a restart, when everything set on the old taskbar
    // button is lost.
    if (message == taskbarButtonCreatedMessage && message != 0) {
        taskbarButtonCreated = true;
        taskbar.Reset();
        lastShellState = -1;
        shownIcons = -1;
        shellRetryTime = 0;
        refresh();
        return 0;
    }
    switch (message) {
    case WM_CREATE:
        build();
        return 0;
    case WM_DESTROY:
        // Closing is over; what a modal step returns to afterwards reads `gone`.
        gone = true;
        freeQueued(window);
        updateInstalling = closing = ending = active = live = recording = false;
        clearBusy();
        lastShellState = -1;
        shellRetryTime = 0;
        updateShell(false);
        PostQuitMessage(0);
        return 0;
    case WM_SIZE:
        layout();
        return 0;
    case WM_PAINT:
        paint();
        return 0;
    case WM_CLOSE:
        close();
        return 0;
    // Nonzero tells Windows that the background is done, so nothing is erased before WM_PAINT and
    // the picture does not flicker.
    case WM_ERASEBKGND:
        return 1;
    case WM_SETTINGCHANGE:
        applyTheme();
        return 0;
    case WM_ACTIVATE: {
        if (LOWORD(wParam) == WA_INACTIVE) {
            keepFocus();
            break;
        }
        if (HIWORD(wParam)) break;  // minimised: no control takes keys
        // The default would put the focus on the window itself, also from a control of ours.
        HWND focus = GetFocus();
        if (giveFocusBack() || (focus && IsChild(window, focus))) return 0;
        break;
    }
    case WM_SETFOCUS:
        // A restore after an activation while minimised puts the focus on the window itself.
        if (!IsIconic(window) && GetActiveWindow() == window) giveFocusBack();
        break;
    // Windows uses the low four bits of the command itself, hence the mask: 0xF022 & 0xFFF0 is
    // 0xF020, SC_MINIMIZE.
    case WM_SYSCOMMAND:
        // Minimising takes the focus without a deactivation when no other window takes over.
        if ((wParam & 0xFFF0) == SC_MINIMIZE) keepFocus();
        break;
    case WM_ACTIVATEAPP:
        if (wParam && updaterReady)
            SendMessageW(find(227), BM_SETCHECK, updates->automatic() ? BST_CHECKED : BST_UNCHECKED, 0);
        break;
    case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        // The minimum is given for 96 dpi and scaled: at 144 dpi it becomes 1500 by 1020 pixels.
        info->ptMinTrackSize = {MulDiv(1000, dpi, 96), MulDiv(680, dpi, 96)};
        return 0;
    }
    case WM_DRAWITEM: {
        auto* d = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        if (d->CtlID >= 200 && d->CtlID <= 202) {
            drawButton(*d);
            return TRUE;
        }
        break;
    }
    case WM_COPYDATA:
        return handOver(reinterpret_cast<const COPYDATASTRUCT*>(lParam)) ? TRUE : FALSE;
    case WM_COMMAND:
        command(LOWORD(wParam), HIWORD(wParam));
        return 0;
    case WM_TIMER:
        timer();
        return 0;
    case WM_HSCROLL:
        // The caption follows any slider's move, so it never lags behind the CRF slider.
        updateQuality();
        // The settings stay as they are while a session or the sample runs.
        if (!active) readSettings();
        return 0;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC: {
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, textColour);
        SetBkColor(dc, panelColour);
        // Windows does not take over this brush; it remains the App's, and applyTheme replaces it.
        return reinterpret_cast<LRESULT>(panelBrush);
    }
    case WM_POWERBROADCAST:
        // Suspending stops the session and the sample alike; both calls only ask for the stop, as
        // in close.
        if (wParam == PBT_APMSUSPEND) {
            if (session) session->stop();
            sampleStop = true;
        }
        return TRUE;
    case WM_DPICHANGED: {
        // The new dpi must be stored before the fonts and the layout are made, since they follow
        // it. lParam holds the window rectangle that Windows suggests for the new scale.
        dpi = HIWORD(wParam);
        createFonts();
        lastShellState = -1;
        refresh();
        const RECT* r = reinterpret_cast<const RECT*>(lParam);
        SetWindowPos(window, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top, SWP_NOZORDER);
        layout();
        return 0;
    }
    case WM_APP_EVENT: {
        // Owned from here on, whatever onEvent does.
        std::unique_ptr<Event> owned(reinterpret_cast<Event*>(lParam));
        if (!owned) return 0;
        Event event = std::move(*owned);
        owned.reset();
        onEvent(std::move(event));
        return 0;
    }
    case WM_APP_CAMERA:
        cameraResult(reinterpret_cast<std::string*>(lParam));
        return 0;
    case WM_APP_CAN_UPDATE:
        return canUpdate();
    case WM_ENDSESSION:
        // wParam is zero when the shutdown was called off, and the program then carries on.
        if (wParam) endSession();
        return 0;
    case WM_APP_UPDATE_FAILED:
        updateInstalling = false;
        detail = updateFailed;
        refresh();
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void App::command(int id, int code) {
    if (updateInstalling) return;
    // 0 is a button click or a menu item, 1 an accelerator key or a new choice in a combo box.
    // Other notifications are dropped: EN_CHANGE (0x0300) arrives at each key typed, and a
    // half-typed port would fail validation.
    if (code != 0 && code != 1) return;
    if (id >= 400 && id <= 405) {
        toggleSection(id);
        return;
    }
    // An accelerator key gets here even while its button is disabled.
    if (id >= 200 && id <= 202 && !IsWindowEnabled(find(id))) return;
    switch (id) {
    case 200: connect(); break;
    case 201: record(false); break;
    case 202: screenshot(false); break;
    case 203: toggleFullScreen(); break;
    case 204:
        panelShown = !panelShown;
        layout();
        break;
    case 220: library(); break;
    case 221: showLastCapture(); break;
    case 222: {
        const std::wstring guide = (programFolder() / guideFile).wstring();
        const auto result = reinterpret_cast<std::intptr_t>(
            ShellExecuteW(window, L"open", guide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        if (result <= 32) {
            detail = guideNotOpened(result);
            refresh();
        }
        break;
    }
    case 223: demo(); break;
    case 224: trust(); break;
    case 226:
        if (updaterReady) {
            updates->checkNow();
        } else {
            const std::wstring text =
                L"Automatic updates are available in the signed installer edition. Download it from " +
                toWide(VN_MAKER_SITE) + L".";
            MessageBoxW(window, text.c_str(), L"Vantelle updates", MB_OK | MB_ICONINFORMATION);
        }
        break;
    case 227:
        if (updaterReady) updates->setAutomatic(checked(227));
        break;
    case 230: installHeadset(); break;
    case 231: cameraSwitch(); break;
    default:
        // Every id without a case of its own counts as a settings control.
        if (active) break;
        readSettings();
        // BM_SETCHECK sends no click notification, so this does not lead back into command.
        if (id == 207 && settings.recordingOnly) SendMessageW(find(208), BM_SETCHECK, BST_CHECKED, 0);
        refresh();
        break;
    }
}

void App::showLastCapture() {
    if (lastCapturePath.empty()) return;
    const std::filesystem::path capture(lastCapturePath);
    // Explorer shows another folder for a file that is gone, without a word.
    std::error_code error;
    // Only a definite "not found" counts as gone. With another error, such as denied access,
    // Explorer is still tried.
    const bool gone = std::filesystem::status(capture, error).type() == std::filesystem::file_type::not_found;
    if (!gone) {
        const std::wstring parameters = L"/select," + quoteArgument(lastCapturePath);
        const auto result = reinterpret_cast<std::intptr_t>(
            ShellExecuteW(window, L"open", L"explorer.exe", parameters.c_str(), nullptr, SW_SHOWNORMAL));
        // ShellExecuteW reports success with a value above 32; anything else falls through to the
        // message below.
        if (result > 32) return;
    }
    detail = captureNotShown(capture.filename().wstring(), gone);
    refresh();
}

// Switching on is only begun here: the result arrives later as WM_APP_CAMERA, and until then
// cameraStarting and the disabled control keep a second start away. Switching off takes effect at
// once.
void App::cameraSwitch() {
    if (cameraStarting) return;
    if (checked(231)) {
        cameraStarting = true;
        disable(find(231));
        cameraJob();
    } else {
        cameraOn = false;
        camera.stop();
    }
}

// Takes ownership of text. An empty string means the camera runs, a filled one is the reason it
// does not, and null stands for a failure without a reason.
void App::cameraResult(std::string* text) {
    std::unique_ptr<std::string> owned(text);
    // The state is settled before the message box opens, because the box runs its own message loop
    // and timer goes on being called meanwhile.
    cameraStarting = false;
    cameraOn = owned && owned->empty();
    enable(find(231));
    SendMessageW(find(231), BM_SETCHECK, cameraOn ? BST_CHECKED : BST_UNCHECKED, 0);
    if (!cameraOn) {
        const std::wstring message =
            toWide(owned ? *owned : std::string(cameraStartFailed)) +
            L"\n\nIf Windows denied camera access, enable Camera access and Let desktop apps access your camera "
            L"in Settings, then try again.";
        MessageBoxW(window, message.c_str(), L"Vantelle Camera", MB_OK | MB_ICONERROR);
    }
}

void App::timer() {
    // exchange comes first, so the flag is cleared even when nothing is active. Several frames
    // between two ticks lead to one refresh and one camera picture, the latest.
    if (frameFlag.exchange(false) && active) {
        if (livePreviewStatusAllowed(status, recording, isBusy(), ending, closing, sampleMedia != nullptr))
            status = livePreviewStatus;
        if (cameraOn) {
            const std::shared_ptr<Media> m = media();
            if (const std::shared_ptr<const Frame> picture = m ? m->latest() : nullptr) camera.push(*picture);
        }
        refresh();
    }
    // A finished job leaves the list before its result is taken, so one that failed can
    // never keep the window from closing.
    for (std::size_t i = 0; i < jobs.size();) {
        // A wait of zero seconds only polls, so the window never blocks on a running job. After an
        // erase, i stays where it is: with jobs A, B, C and B finished, C moves to index 1 and is
        // looked at next.
        if (jobs[i].wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            ++i;
            continue;
        }
        std::future<void> done = std::move(jobs[i]);
        jobs.erase(jobs.begin() + static_cast<std::ptrdiff_t>(i));
        try {
            // Rethrows here, on the window's thread, what the job threw.
            done.get();
        } catch (const std::exception& e) {
            fail(e);
        } catch (...) {
            failWithoutWords();
        }
    }
    // Completes a close that had to wait: close has set closing, and the window goes at the first
    // tick with no session, busy hold or job left.
    if (closing && !active && !isBusy() && jobs.empty()) {
        DestroyWindow(window);
        return;
    }
    if (recording) InvalidateRect(window, nullptr, FALSE);
    retryShell();
}

// Destroys the window at once only when nothing is running. Otherwise it sets closing, asks an
// active session or sample to stop, and leaves the rest to timer.
void App::close() {
    closing = true;
    if (active) {
        if (session) session->stop();
        sampleStop = true;
        status = L"Finishing capture before closing\u2026";
        refresh();
    } else if (!isBusy() && jobs.empty()) {
        DestroyWindow(window);
    } else {
        refresh();  // what may not start while closing is disabled at once
    }
}

// Must finish within the WM_COPYDATA call, as the sender's buffer is valid only that long; the
// text is therefore copied. The check has to come before the copy, which reads on to the first
// zero character.
bool App::handOver(const COPYDATASTRUCT* data) {
    if (!data || !handOverAccepted(static_cast<std::uint64_t>(data->dwData), data->lpData, data->cbData))
        return false;
    const auto* units = static_cast<const wchar_t*>(data->lpData);
    action(std::wstring(units));
    return true;
}

// Answers 1 to let the update start and 0 to refuse it. After a 1, command ignores all input until
// WM_APP_UPDATE_FAILED or the window's end clears updateInstalling.
LRESULT App::canUpdate() {
    if (active || recording || isBusy() || !jobs.empty() || closing) {
        detail = updateRefusal;
        refresh();
        return 0;
    }
    updateInstalling = true;
    refresh();
    return 1;
}

} // namespace vn
