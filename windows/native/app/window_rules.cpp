/*
 * Describes the settings panel and the toolbar as constant tables and answers layout, state and
 * wording questions from plain values, without touching a window. The panel table feeds planPanel,
 * which turns row advances into y positions and section spans; visibleHeight and effectiveY then
 * take collapsed spans out of those full-content coordinates. The control ids in the tables are
 * the same ones controlEnabled and controlText decide on, so an id has to change in all of these
 * places together. Apart from the constant tables, built on first use, nothing is kept between
 * calls: each answer depends only on the arguments.
 */
#include "app/window_rules.h"

#include <algorithm>

namespace vn {

namespace {
using K = RowKind;
// Short names for the table's edit column. The values are separate bits, so they combine with |:
// password | autoScroll is 4 | 1 = 5.
constexpr std::uint32_t autoScroll = editStyle::autoScroll, number = editStyle::number,
                        password = editStyle::password;
} // namespace

// Row order is layout: changing one advance moves every row beneath it. Rows between a header and
// the next row marked as ending a section collapse with that header; rows after that mark, such as
// 230 and 222 at the end, belong to no section and stay visible. A new id without a rule in
// controlEnabled is enabled only while idle.
const std::vector<PanelRow>& panelRows() {
    // kind, id, text, height, advance, camera only, ends section, edit style, items
    static const std::vector<PanelRow> rows = {
        {K::label, 0, L"Recording settings", 18, 30, false, false, 0, {}},
        {K::check, 207, L"Recording only", 24, 34, false, false, 0, {}},
        {K::label, 0, L"Record on the headset without streaming a preview. Connect, press Record, then stop to download the original. Screenshots need a live preview.", 72, 84, false, false, 0, {}},
        {K::check, 208, L"Record on headset", 24, 34, false, false, 0, {}},
        {K::label, 0, L"Save the original on your headset, then download it securely. Turn this off to record the received stream.", 54, 66, false, false, 0, {}},
        {K::check, 213, L"Record audio", 24, 34, false, false, 0, {}},

        {K::header, 400, L"Audio settings", 34, 42, false, false, 0, {}},
        {K::label, 0, L"Audio quality", 18, 22, false, false, 0, {}},
        {K::combo, 217, L"", 28, 40, false, false, 0,
         {L"Efficient \u00B7 24 kHz mono", L"Balanced \u00B7 48 kHz stereo", L"High \u00B7 48 kHz stereo"}},
        {K::check, 214, L"Game audio", 24, 34, false, false, 0, {}},
        {K::check, 215, L"Headset microphone", 24, 34, false, false, 0, {}},
        {K::label, 0, L"Game / microphone mix", 18, 30, false, false, 0, {}},
        {K::slider, 216, L"Game and microphone mix", 28, 40, false, false, 0, {}},
        {K::label, 0, L"Uses your headset\u2019s audio and microphone. With one source enabled, it records at full volume. Live preview stays silent; audio is saved in recordings.", 72, 84, false, true, 0, {}},

        {K::header, 401, L"Video settings", 34, 42, false, false, 0, {}},
        {K::label, 0, L"Resolution", 18, 22, false, false, 0, {}},
        {K::combo, 209, L"", 28, 40, false, false, 0, {L"Native", L"720p", L"480p"}},
        {K::label, 0, L"Native keeps headset detail. 720p and 480p reduce bandwidth and recording size, preserving the aspect ratio.", 54, 66, false, false, 0, {}},
        {K::label, 0, L"Frame rate", 18, 22, false, false, 0, {}},
        {K::combo, 210, L"", 28, 40, false, false, 0, {L"15 fps", L"20 fps (default)", L"30 fps"}},
        {K::label, 0, L"Higher frame rates look smoother but use more bandwidth and headset power.", 36, 48, false, false, 0, {}},
        {K::label, 0, L"Encoder preset", 18, 22, false, false, 0, {}},
        {K::combo, 211, L"", 28, 40, false, false, 0, {L"ultrafast", L"superfast", L"veryfast", L"fast", L"medium"}},
        {K::label, 0, L"Ultrafast minimizes encoding work. Slower presets compress better but can add latency or dropped frames.", 54, 66, false, false, 0, {}},
        {K::label, 0, L"", 18, 22, false, false, 0, {}},  // the quality label
        {K::slider, 212, L"Quality (CRF)", 28, 40, false, false, 0, {}},
        {K::label, 0, L"Lower CRF means more detail and more stream bandwidth; higher means a smaller stream. 23 is the default.", 54, 66, false, false, 0, {}},
        {K::label, 0, L"Applies to the live stream and recordings. Settings are remembered. End the stream before changing them.", 54, 66, false, false, 0, {}},
        {K::check, 231, L"Vantelle Camera", 24, 34, true, false, 0, {}},
        {K::label, 0, L"Experimental \u00B7 Share video with Discord or the web. Off on launch.", 36, 48, true, true, 0, {}},

        {K::header, 402, L"Advanced \u00B7 RTMP (experimental)", 34, 42, false, false, 0, {}},
        {K::label, 0, L"RTMP address + stream key", 18, 30, false, false, 0, {}},
        {K::edit, 228, L"", 28, 40, false, false, password | autoScroll, {}},
        {K::label, 0, L"Video bitrate (kbps)", 18, 30, false, false, 0, {}},
        {K::edit, 229, L"4000", 28, 40, false, false, number, {}},
        {K::label, 0, L"Optional. Sent directly from the headset when you press Stream. The address is kept only for this app session. Clear it to stop publishing on the next connection.", 72, 84, false, false, 0, {}},
        {K::label, 0, L"Uses H.264, FLV, 2-second keyframes, and 48 kHz stereo AAC. Bitrate replaces CRF; disabled audio sends silence.", 54, 66, false, false, 0, {}},
        {K::label, 0, L"Starting or stopping a headset recording briefly reconnects RTMP. Use local recording for uninterrupted broadcasts.", 54, 66, false, true, 0, {}},

        {K::header, 403, L"Connection settings", 34, 42, false, false, 0, {}},
        {K::label, 0, L"SSH username", 18, 30, false, false, 0, {}},
        {K::edit, 218, L"", 28, 40, false, false, autoScroll, {}},
        {K::label, 0, L"Video UDP port", 18, 30, false, false, 0, {}},
        {K::edit, 219, L"", 28, 40, false, false, number, {}},
        {K::label, 0, L"Steam Frame uses steamos by default. Standard SSH keys and your SSH agent are supported. Passwords are never saved.", 54, 66, false, false, 0, {}},
        {K::button, 224, L"Trust this PC\u2026", 32, 44, false, true, 0, {}},

        {K::header, 404, L"Recordings and captures", 34, 42, false, false, 0, {}},
        {K::button, 220, L"Headset Captures\u2026", 32, 44, false, false, 0, {}},
        {K::button, 221, L"Show Last Capture in Explorer", 32, 44, false, false, 0, {}},
        {K::button, 223, L"Play Sample Video", 32, 44, false, true, 0, {}},

        {K::header, 405, L"Appearance and updates", 34, 42, false, false, 0, {}},
        {K::label, 0, L"Appearance", 18, 22, false, false, 0, {}},
        {K::combo, 225, L"", 28, 40, false, false, 0, {L"Use Windows appearance", L"Light", L"Dark"}},
        {K::label, 0, productLabel, 18, 30, false, false, 0, {}},
        {K::button, 226, L"Check for Updates\u2026", 32, 44, false, false, 0, {}},
        {K::check, 227, L"Automatically check for updates", 24, 34, false, true, 0, {}},

        {K::button, 230, L"Install App on Steam Frame", 32, 44, false, false, 0, {}},
        {K::button, 222, L"Setup Guide", 32, 44, false, false, 0, {}},
    };
    return rows;
}

// The order here is creation order, not position. The captions of 200 and 201 are only starting
// texts, since controlText supplies others as the state changes.
const std::vector<ToolbarControl>& toolbarControls() {
    using T = ToolbarKind;
    // kind, id, text, width, height, items
    static const std::vector<ToolbarControl> controls = {
        {T::drawnButton, 201, L"Record", 156, 36, {}},
        {T::drawnButton, 202, L"Screenshot", 140, 36, {}},
        {T::button, 203, L"Full Screen", 112, 36, {}},
        {T::button, 204, L"Settings", 100, 32, {}},
        {T::combo, 205, L"", 155, 30, {L"Network (SSH)", L"USB (ADB)"}},
        {T::edit, 206, L"Headset address", 240, 30, {}},
        {T::drawnButton, 200, L"Stream", 116, 36, {}},
    };
    return controls;
}

// Walks the table once with a running y. Without a camera the first rows land at 20, 50, 84, 168,
// 202 and 268, so header 400 sits at 302 and its section spans 344 to 628.
PanelPlan planPanel(bool cameraAvailable) {
    PanelPlan plan;
    int y = panelFirstY;
    // Index of the open section, -1 while none is open. An index stays valid when the sections
    // vector grows, which a pointer into it would not.
    int current = -1;
    for (const PanelRow& row : panelRows()) {
        if (row.kind == RowKind::header) {
            // The header itself gets section -1, so it stays visible when its own section
            // collapses.
            plan.rows.push_back({row.id, y, -1});
            y += row.advance;
            // The span starts below the header and is empty until a closing row sets its bottom; a
            // section left unclosed would therefore collapse by 0.
            plan.sections.push_back({row.id, y, y});
            current = static_cast<int>(plan.sections.size()) - 1;
        } else if (!row.cameraOnly || cameraAvailable) {
            // A skipped camera row adds neither a place nor its advance, so later rows move up.
            // Rows 231 and its label together account for 34 + 48 = 82 units.
            plan.rows.push_back({row.id, y, current});
            y += row.advance;
        }
        // A skipped last row still closes its section.
        if (row.endsSection && current >= 0) {
            // The bottom is exclusive: it equals the y of whatever row comes next, which
            // effectiveY relies on.
            plan.sections[current].bottom = y;
            current = -1;
        }
    }
    // Measured from the top of the last row, not from the running y. That row is a button 32 high,
    // so 24 units remain beneath it. back() needs at least one row, which the table's
    // unconditional rows guarantee.
    plan.contentHeight = plan.rows.back().y + 56;
    return plan;
}

// Spans do not overlap, so each collapsed one can be subtracted on its own. Collapsing the audio
// section takes off 628 - 344 = 284.
int visibleHeight(int contentHeight, const std::vector<SectionState>& sections) {
    int h = contentHeight;
    for (const SectionState& s : sections)
        if (!s.expanded) h -= s.bottom - s.top;
    return h;
}

int effectiveY(int y, const std::vector<SectionState>& sections) {
    int e = y;
    // Compares with the original y, not the reduced e, because the spans are in full-content
    // coordinates too. With the audio section collapsed, header 401 at 628 meets bottom <= y and
    // moves to 344, directly below header 400. Rows inside a collapsed section are not shifted by
    // that section; hiding them is a separate matter.
    for (const SectionState& s : sections)
        if (!s.expanded && s.bottom <= y) e -= s.bottom - s.top;
    return e;
}

int clampScroll(int position, int nMax, int nPage) {
    // A Windows scroll range includes nMax, hence the + 1: nMax 999 with a page of 400 allows
    // positions 0 to 600. The inner max keeps the upper bound at 0 when the page exceeds the
    // range, as std::clamp requires low <= high.
    return std::clamp(position, 0, std::max(nMax - nPage + 1, 0));
}

// The division truncates toward zero, so a delta under 120 in size gives 0. At 144 dpi a notch is
// 105 pixels, and a delta of 240 gives -210, toward the top.
int wheelStep(int delta, unsigned dpi) { return -scale(70, dpi) * (delta / 120); }

// Labels share id 0 and are always enabled. An installing update then disables every other
// control, before any rule is consulted.
bool controlEnabled(int id, bool inPanel, const UiState& s) {
    if (id == 0) return true;
    if (s.updateInstalling) return false;
    const bool idle = !s.active && !s.busy;
    const bool blocked = s.closing || s.updateInstalling;
    // Rows are checked first to last; the first one naming the id decides.
    struct Rule {
        // Both ends of the id range are included.
        int first, last;
        // Plain function pointers accept only lambdas without captures, so idle and blocked are
        // passed in as arguments.
        bool (*enabled)(const UiState&, bool idle, bool blocked);
    };
    static const Rule rules[] = {
        {200, 200, [](const UiState& s, bool, bool) { return !s.ending && (s.active || !s.busy); }},
        {201, 201, [](const UiState& s, bool, bool blocked) {
             // Stopping needs only a running recording, even if the picture is gone. Starting
             // needs a live session and a picture, except in a recording-only session, which has
             // no picture to wait for.
             return s.active && !s.busy && !s.ending && !blocked &&
                    (s.recording || (s.live && (s.hasPicture || s.recordingOnlySession)));
         }},
        {202, 202, [](const UiState& s, bool, bool blocked) {
             return s.active && s.live && s.hasPicture && !s.recordingOnlySession && !s.ending && !blocked;
         }},
        {203, 204, [](const UiState&, bool, bool) { return true; }},
        {205, 205, [](const UiState&, bool idle, bool) { return idle; }},
        {206, 206, [](const UiState& s, bool idle, bool) { return idle && !s.usb; }},
        {208, 208, [](const UiState& s, bool idle, bool) { return idle && !s.recordingOnlyChecked; }},
        {214, 215, [](const UiState& s, bool idle, bool) { return idle && s.audio; }},
        {216, 216, [](const UiState& s, bool idle, bool) { return idle && s.audio && s.game && s.microphone; }},
        {217, 217, [](const UiState& s, bool idle, bool) { return idle && s.audio; }},
        // Closing only finishes what runs: no new headset job or sample video.
        {220, 220, [](const UiState&, bool, bool blocked) { return !blocked; }},
        {223, 224, [](const UiState&, bool idle, bool blocked) { return idle && !blocked; }},
        {230, 230, [](const UiState&, bool idle, bool blocked) { return idle && !blocked; }},
        {221, 221, [](const UiState& s, bool, bool) { return s.lastCapture; }},
        {222, 222, [](const UiState&, bool, bool) { return true; }},
        {227, 227, [](const UiState& s, bool, bool) { return s.updaterReady && !s.updateInstalling; }},
        {231, 231, [](const UiState& s, bool, bool) { return !s.cameraStarting; }},
        {400, 405, [](const UiState&, bool, bool) { return true; }},
    };
    for (const Rule& r : rules)
        if (id >= r.first && id <= r.last) return r.enabled(s, idle, blocked);
    // Every other settings control of the panel (and 207, 209-213, 218, 219, 223-226,
    // 228-230) is open only while nothing runs.
    (void)inPanel;
    // Also the result for an id that no table names.
    return idle;
}

const wchar_t* controlText(int id, const UiState& s) {
    switch (id) {
    // The active state is tested first, so changing the recording-only setting during a session
    // leaves the button reading End.
    case 200: return s.active ? L"End" : s.recordingOnlySetting ? L"Connect" : L"Stream";
    case 201: return s.recording ? L"Stop Recording" : L"Record";
    case 230: return s.installing ? L"Installing\u2026" : L"Install App on Steam Frame";
    default: return nullptr;
    }
}

bool livePreviewStatusAllowed(const std::wstring& status, bool recording, bool busy, bool ending,
                              bool closing, bool samplePlaying) {
    if (recording || samplePlaying) return false;
    // The waiting text may be replaced even while busy, ending or closing. The match is exact,
    // including the single ellipsis character, so the code that sets this status must use the
    // identical string.
    return status == L"Waiting for video\u2026" || (!busy && !ending && !closing);
}

Rect letterbox(int w, int h, int cw, int ch) {
    // The divisions below need a non-zero picture size; an empty rectangle stands for no picture.
    if (w <= 0 || h <= 0) return {0, 0, 0, 0};
    // The smaller ratio makes both sides fit. A 1280 x 720 picture in 640 x 480 gets min(0.667,
    // 0.5) = 0.5, so 640 x 360 placed at (0, 60). The local name hides the scale() function here.
    const double scale = std::min(static_cast<double>(ch) / h, static_cast<double>(cw) / w);
    const int dw = static_cast<int>(w * scale);
    const int dh = static_cast<int>(h * scale);
    return {(cw - dw) / 2, (ch - dh) / 2, dw, dh};
}

std::wstring recordingClock(std::int64_t elapsedNs, bool onHeadset) {
    // Negative times count as 0 and part seconds are dropped. Minutes never roll over into hours:
    // 125 s reads 2:05 and 3725 s reads 62:05.
    const std::int64_t seconds = std::max<std::int64_t>(elapsedNs, 0) / 1000000000;
    std::wstring s = L"\u25CF Recording  " + std::to_wstring(seconds / 60) + L":";
    if (seconds % 60 < 10) s += L"0";
    s += std::to_wstring(seconds % 60) + L"  \u00B7  " + (onHeadset ? L"Headset" : L"This PC");
    return s;
}

std::wstring guideNotOpened(std::intptr_t result) {
    // ShellExecuteW's results: the file or its folder not found, and no program for the
    // file's type (none at all, or one whose entry is incomplete).
    constexpr std::intptr_t fileNotFound = 2, pathNotFound = 3, associationIncomplete = 27, noAssociation = 31;
    // Copied into a wstring because two wide character pointers cannot be joined with +.
    const std::wstring name = guideFile;
    switch (result) {
    case fileNotFound:
    case pathNotFound:
        return name + L" is missing from the program folder.";
    case associationIncomplete:
    case noAssociation:
        return L"No program is set to open " + name + L"; choose a default web browser in Windows Settings.";
    default:
        return name + L" could not be opened.";
    }
}

// The caller finds out whether the file is gone; no disk access happens here.
std::wstring captureNotShown(const std::wstring& name, bool gone) {
    return gone ? name + L" is no longer in its folder." : L"Explorer could not show " + name + L".";
}

bool handOverAccepted(std::uint64_t tag, const void* data, std::uint32_t bytes) {
    if (tag != handOverTag || data == nullptr) return false;
    // Runs before the reads below because bytes - 2 would wrap around for a smaller unsigned size.
    // The upper limit of 256 bytes is 128 two-byte units, so at most 127 besides the final NUL.
    if (bytes < 2 || bytes > 256 || bytes % 2 != 0) return false;
    const unsigned char* b = static_cast<const unsigned char*>(data);
    // Looks at single bytes, so data needs no particular alignment. A two-letter text with its NUL
    // is 6 bytes, and bytes 4 and 5 must be 0. Which verb it is remains for the caller to check.
    return b[bytes - 2] == 0 && b[bytes - 1] == 0;
}

} // namespace vn
