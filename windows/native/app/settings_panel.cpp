// The settings panel: reading the controls back into the settings, the texts and enabled
// states of every control, and the CRF caption.
#include "app/app.h"

#include <commctrl.h>

#include "app/modes.h"
#include "app/window_rules.h"
#include "launcher/update_host.h"
#include "link/helpers.h"
#include "link/settings_file.h"
#include "session/media.h"

namespace vn {

namespace {
// CB_GETCURSEL gives -1 when nothing is selected, so callers see a missing combo and an empty
// selection as the same case.
int selection(HWND combo) { return combo ? static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0)) : -1; }
int position(HWND slider) { return slider ? static_cast<int>(SendMessageW(slider, TBM_GETPOS, 0, 0)) : 0; }
} // namespace

void App::readSettings() {
    try {
        readPanel();
    } catch (const std::exception& e) {
        settingsFault = toWide(e.what());  // what the window's failure handling shows
        throw;
    }
    // The values are good now: what they caused before goes, a later note stays.
    if (!settingsFault.empty() && detail == settingsFault) {
        detail.clear();
        InvalidateRect(window, nullptr, FALSE);
    }
    settingsFault.clear();
}

void App::readPanel() {
    // Read into a copy and commit only once it is valid and stored, so a failed read leaves
    // the record, the file and the theme in step.
    Settings s = settings;
    s.appearance = selection(find(225));
    s.host = text(206);
    s.user = text(218);
    s.port = parseInt(text(219));
    s.usb = selection(find(205)) == 1;
    s.recordingOnly = checked(207);
    s.headset = checked(208);
    static const int heights[] = {0, 720, 480};
    static const int rates[] = {15, 20, 30};
    static const char* presets[] = {"ultrafast", "superfast", "veryfast", "fast", "medium"};
    const int h = selection(find(209)), f = selection(find(210)), p = selection(find(211));
    if (h >= 0 && h < 3) s.height = heights[h];
    if (f >= 0 && f < 3) s.fps = rates[f];
    if (p >= 0 && p < 5) s.preset = presets[p];
    s.crf = position(find(212));
    s.mix = position(find(216));
    s.audio = checked(213);
    s.game = checked(214);
    s.microphone = checked(215);
    s.audioQuality = selection(find(217));
    s.rtmpTarget = text(228);
    s.rtmpBitrate = parseInt(text(229));
    validateSettings(s);
    saveSettings(s);
    const bool retheme = s.appearance != settings.appearance;
    settings = std::move(s);
    if (retheme) applyTheme();
}

void App::refresh() {
    if (!window) return;
    UiState s;
    s.active = active;
    s.live = live;
    s.recording = recording;
    s.busy = isBusy();
    s.ending = ending;
    s.closing = closing;
    s.updateInstalling = updateInstalling;
    s.installing = installing;
    s.recordingOnlySetting = settings.recordingOnly;
    s.recordingOnlySession = settings.recordingOnly && !sampleMedia;
    s.usb = settings.usb;
    s.audio = settings.audio;
    s.game = settings.game;
    s.microphone = settings.microphone;
    s.recordingOnlyChecked = checked(207);
    s.lastCapture = !lastCapturePath.empty();
    s.updaterReady = updaterReady;
    s.cameraStarting = cameraStarting;
    {
        std::shared_ptr<Media> m = media();
        s.hasPicture = m && m->hasFrame();
    }
    for (int id : {230, 200, 201}) {
        HWND h = find(id);
        const wchar_t* caption = controlText(id, s);
        if (!h || !caption) continue;
        wchar_t current[64] = {};
        GetWindowTextW(h, current, 64);
        if (std::wstring(current) != caption) SetWindowTextW(h, caption);
    }
    updateShell(s.hasPicture);
    // Enabled first, so that a focus handed on can land on a control enabled just now.
    std::vector<HWND> off;
    for (const Control& c : controls) {
        if (c.id == 0 || !c.hwnd) continue;
        const bool on = controlEnabled(c.id, GetParent(c.hwnd) == panel, s);
        if ((IsWindowEnabled(c.hwnd) != FALSE) == on) continue;
        if (on) enable(c.hwnd);
        else off.push_back(c.hwnd);
    }
    for (HWND h : off) disable(h);
    InvalidateRect(window, nullptr, FALSE);
    if (preview) InvalidateRect(preview, nullptr, FALSE);
}

void App::updateQuality() {
    // Read from the slider rather than from settings.crf, since during a drag the caption is
    // updated before readSettings stores the value.
    const std::wstring n = std::to_wstring(position(find(212)));
    if (qualityLabel) SetWindowTextW(qualityLabel, (L"Quality (CRF) \u00B7 " + n).c_str());
    if (HWND slider = find(212)) SetWindowTextW(slider, (L"Video quality \u00B7 CRF " + n).c_str());
}

} // namespace vn
