#pragma once
// The main window's rules that need no Windows header: the panel's row table, layout
// arithmetic, the enabled-state table, letterbox, the recording clock, the sentences for
// files the shell could not open, and the version.
#include <cstdint>
#include <string>
#include <vector>

#include "vantelle_version.h"

namespace vn {

inline constexpr const wchar_t* productVersion = L"" VN_VERSION;
inline constexpr const wchar_t* productLabel = L"Vantelle " VN_VERSION;

// ---- Panel rows -------------------------------------------------------------------------

enum class RowKind { label, check, combo, slider, edit, button, header };
namespace editStyle {
inline constexpr std::uint32_t autoScroll = 1, number = 2, password = 4;
}

struct PanelRow {
    RowKind kind;
    int id;               // 0 for a label; 400-405 for a header
    const wchar_t* text;  // a header's title; a slider's window text; a combo box: unused
    int height;
    int advance;
    bool cameraOnly;      // present only when the virtual camera is available
    bool endsSection;     // the running y after this row closes the open section
    std::uint32_t edit;   // editStyle bits for an edit
    std::vector<const wchar_t*> items;  // combo box items
};

// The settings panel in creation order; y comes from the running sum of the advances.
const std::vector<PanelRow>& panelRows();

// ---- Toolbar ----------------------------------------------------------------------------

enum class ToolbarKind { drawnButton, button, combo, edit };
struct ToolbarControl {
    ToolbarKind kind;
    int id;
    const wchar_t* text;  // a button's caption; an edit's cue banner; a combo box: unused
    int width;
    int height;
    std::vector<const wchar_t*> items;  // combo box items
};
// The controls below the preview and the Settings button, in creation order; the layout
// places them.
const std::vector<ToolbarControl>& toolbarControls();
inline constexpr int panelFirstY = 20;
inline constexpr int headerAdvance = 42;

// A panel control's stored geometry (96-DPI units, relative to the panel's full content).
struct RowPlace {
    int id;
    int y;
    int section;  // index of the section that holds it; -1 for none (headers too)
};
struct SectionSpan {
    int id;
    int top;
    int bottom;
};
struct PanelPlan {
    std::vector<RowPlace> rows;  // one per created row (skipped camera rows left out)
    std::vector<SectionSpan> sections;
    int contentHeight = 0;
};
PanelPlan planPanel(bool cameraAvailable);

// ---- Layout arithmetic ------------------------------------------------------------------

inline int scale(int value, unsigned dpi) {
    // MulDiv rounds half away from zero.
    long long p = static_cast<long long>(value) * dpi;
    long long q = 96;
    return static_cast<int>(p >= 0 ? (p + q / 2) / q : -((-p + q / 2) / q));
}
inline int unscale(int value, unsigned dpi) {
    long long p = static_cast<long long>(value) * 96;
    long long q = dpi ? dpi : 96;
    return static_cast<int>(p >= 0 ? (p + q / 2) / q : -((-p + q / 2) / q));
}

struct SectionState {
    int top;
    int bottom;
    bool expanded;
};
// Height of the content with the collapsed sections taken out (96-DPI units).
int visibleHeight(int contentHeight, const std::vector<SectionState>& sections);
// y of a row with the collapsed sections above it taken out.
int effectiveY(int y, const std::vector<SectionState>& sections);
int clampScroll(int position, int nMax, int nPage);
// The position change of one wheel message: -70 scaled per whole notch of 120.
int wheelStep(int delta, unsigned dpi);

// The window opens maximised on a work area below 1120 x 800 device pixels.
inline bool opensMaximised(int workWidth, int workHeight) { return workWidth < 1120 || workHeight < 800; }
// The Mica backdrop exists from Windows build 22621 on.
inline bool micaAvailable(std::uint32_t build) { return build >= 22621; }

// ---- Enabled states and texts -----------------------------------------------------------

struct UiState {
    bool active = false, live = false, recording = false, busy = false, ending = false;
    bool closing = false, updateInstalling = false, installing = false;
    bool hasPicture = false, recordingOnlySession = false;
    bool usb = false, audio = false, game = false, microphone = false;
    bool recordingOnlyChecked = false;  // check box 207 itself
    bool lastCapture = false, updaterReady = false, cameraStarting = false;
    bool recordingOnlySetting = false;
};

// Whether control id (a child of the panel when inPanel) is enabled after refresh.
bool controlEnabled(int id, bool inPanel, const UiState& s);
// The texts refresh writes; null for a control whose text stays.
const wchar_t* controlText(int id, const UiState& s);

// ---- Timer status rule ------------------------------------------------------------------

// Whether a new picture may replace the status line with the live-preview text: only on a
// plain live session, never over a finishing, ending, closing or busy state's words, and
// never over the sample video's own text.
bool livePreviewStatusAllowed(const std::wstring& status, bool recording, bool busy, bool ending,
                              bool closing, bool samplePlaying);
inline constexpr const wchar_t* livePreviewStatus = L"Live preview \u00B7 Silent";

// ---- Painting arithmetic ----------------------------------------------------------------

struct Rect {
    int x, y, width, height;
};
// The picture w x h scaled into a client area cw x ch, aspect kept, centred.
Rect letterbox(int w, int h, int cw, int ch);
// "● Recording  m:ss  ·  Headset|This PC" for a recording running elapsedNs.
std::wstring recordingClock(std::int64_t elapsedNs, bool onHeadset);

// ---- Opening files ----------------------------------------------------------------------

inline constexpr const wchar_t* guideFile = L"Setup.html";
// What the status line says when the shell could not open the setup guide: `result` is
// ShellExecuteW's, 32 or less.
std::wstring guideNotOpened(std::intptr_t result);
// What it says when Explorer could not show the last capture, named by its file name; gone:
// the file is no longer where it was saved.
std::wstring captureNotShown(const std::wstring& name, bool gone);

// ---- Hand-over --------------------------------------------------------------------------

inline constexpr std::uint64_t handOverTag = 0x564E4143;  // "VNAC"
// Whether a WM_COPYDATA block carries a verb: the tag, data present, 2..256 even bytes and a
// NUL in the last unit. data may be null.
bool handOverAccepted(std::uint64_t tag, const void* data, std::uint32_t bytes);

} // namespace vn
