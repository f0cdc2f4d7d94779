// The window's state in the shell: window icons, taskbar overlay and description, the jump
// list, the shutdown block reason; and the save dialog.
#include "app/app.h"

#include "app/capture_paths.h"
#include "app/jump_list.h"
#include "session/media.h"

namespace vn {

namespace {
constexpr std::uint64_t shellRetryMs = 5000;
}

void App::updateShell(bool hasPicture) {
    updateShutdownBlock();
    const std::uint8_t inputs[8] = {active,
                                    live,
                                    hasPicture,
                                    settings.recordingOnly && !sampleMedia,
                                    recording,
                                    isBusy(),
                                    ending,
                                    closing || updateInstalling};
    const int state = shellState(inputs);
    const bool streaming = state & ShellBit::streaming, rec = state & ShellBit::recording;

    // Icons and overlay follow the state at once; only the jump list waits after a failure,
    // so a failed commit never leaves them showing an older state.
    // A new taskbar button forgets the icons shown (its handler clears them), so the overlay
    // is set with the icons; a taskbar that cannot be made is tried again at the next change.
    const int icons = (streaming ? 1 : 0) | (rec ? 2 : 0);
    if (icons != shownIcons || dpi != shownIconDpi) {
        bool shown = true;
        if (!streaming && !rec) {
            SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(programIcon));
            SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(programIcon));
            if (bigBadge) DestroyIcon(bigBadge);
            if (smallBadge) DestroyIcon(smallBadge);
            bigBadge = smallBadge = nullptr;
        } else {
            HICON big = badgeIcon(GetSystemMetricsForDpi(SM_CXICON, dpi), streaming, rec, false);
            HICON small = badgeIcon(GetSystemMetricsForDpi(SM_CXSMICON, dpi), streaming, rec, false);
            if (big && small) {
                SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
                SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
                if (bigBadge) DestroyIcon(bigBadge);
                if (smallBadge) DestroyIcon(smallBadge);
                bigBadge = big;
                smallBadge = small;
            } else {
                if (big) DestroyIcon(big);
                if (small) DestroyIcon(small);
                shown = false;
            }
        }
        if (taskbarButtonCreated) {
            if (!taskbar &&
                SUCCEEDED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&taskbar))) &&
                FAILED(taskbar->HrInit()))
                taskbar.Reset();
            if (taskbar) {
                HICON overlay = streaming || rec ? badgeIcon(32, streaming, rec, true) : nullptr;
                taskbar->SetOverlayIcon(window, overlay, shellDescription(state));
                if (overlay) DestroyIcon(overlay);
            }
        }
        if (shown) {
            shownIcons = icons;
            shownIconDpi = dpi;
        }
    }

    if (state == lastShellState) {
        shellRetryTime = 0;  // back at the committed state: nothing is pending
        return;
    }
    const std::uint64_t now = shellClock();
    if (now < shellRetryTime) return;
    shellRetryTime = now + shellRetryMs;
    if (commitJumpList(jumpTasks(state))) {
        shellRetryTime = 0;
        lastShellState = state;
    }
}

// A jump list that could not be committed is tried again once its wait is over, also when
// nothing else changes in the window.
void App::retryShell() {
    if (shellRetryTime == 0 || shellClock() < shellRetryTime) return;
    std::shared_ptr<Media> m = media();
    updateShell(m && m->hasFrame());
}

// While a recording on this PC is open, Windows is told why the program should not end yet.
void App::updateShutdownBlock() {
    std::shared_ptr<Media> m = media();
    const bool open = m && m->isRecording();
    if (open == shutdownBlocked || !window) return;
    shutdownBlocked = open;
    if (open) {
        ShutdownBlockReasonCreate(window, L"Vantelle is saving a recording.");
    } else {
        ShutdownBlockReasonDestroy(window);
    }
}

std::wstring App::saveDialog(const wchar_t* extension, const wchar_t* fileName) {
    return askSavePath(window, extension, fileName);
}

} // namespace vn
