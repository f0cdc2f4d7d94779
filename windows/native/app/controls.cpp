// The main window's children: the preview, the scrollable settings panel and every
// control, built from the row table and placed by the layout rules.
#include "app/app.h"

#include <commctrl.h>
#include <uxtheme.h>
#include <windowsx.h>

#include <algorithm>
#include <utility>

#include "app/theme.h"
#include "app/window_rules.h"
#include "link/helpers.h"

#ifndef EM_SETCUEBANNER
#define EM_SETCUEBANNER 0x1501
#endif

namespace vn {

namespace {

// Reduces the sections to what the layout rules take: top, bottom and the expanded flag, in the
// same order. It is a copy, so it has to be taken anew after a section is toggled.
std::vector<SectionState> states(const std::vector<App::Section>& sections) {
    std::vector<SectionState> out;
    out.reserve(sections.size());
    for (const auto& s : sections) out.push_back({s.top, s.bottom, s.expanded});
    return out;
}

// Gives the item that stands for a saved setting. Controls 217 and 225 use the saved number as the
// index itself, so their items in the row table have to stay in the order of those numbers. A
// result of -1 leaves the combo box with nothing selected.
int comboIndex(int id, const Settings& s) {
    switch (id) {
    case 217: return s.audioQuality;
    // Any height other than 0 or 720 falls to the third item, so 1080 gives 2. The frame rate
    // below works the same way: 15 gives 0, 20 gives 1, the rest 2.
    case 209: return s.height == 0 ? 0 : s.height == 720 ? 1 : 2;
    case 210: return s.fps == 15 ? 0 : s.fps == 20 ? 1 : 2;
    case 225: return s.appearance;
    // The preset is saved as the item's own text in UTF-8, not as a number. Rewording an item in
    // the row table therefore leaves older saved presets without a match, and the box opens empty.
    case 211: {
        const auto& items = panelRows();
        for (const auto& row : items)
            if (row.id == 211)
                for (std::size_t i = 0; i < row.items.size(); ++i)
                    if (toUtf8(row.items[i]) == s.preset) return static_cast<int>(i);
        return -1;
    }
    default: return -1;
    }
}

bool initiallyChecked(int id, const Settings& s) {
    switch (id) {
    case 207: return s.recordingOnly;
    // Recording only implies the headset option, so the box starts ticked even when the headset
    // setting itself is off.
    case 208: return s.headset || s.recordingOnly;
    case 213: return s.audio;
    case 214: return s.game;
    case 215: return s.microphone;
    default: return false;
    }
}

} // namespace

// Turns a length in 96-dpi units into pixels, rounded to the nearest: at 144 dpi, 28 becomes 42.
int App::px(int value) const { return MulDiv(value, static_cast<int>(dpi), 96); }

// Creates the window with no size and records its place in 96-dpi units; layout() does the
// placing. That is why a change of dpi needs no new controls. A child of the panel joins the
// section that is open at this moment, so the order of creation decides the membership; -1 means
// no section, and such a control is never collapsed.
HWND App::control(int id, const wchar_t* className, const wchar_t* text, DWORD style, int x, int y, int width,
                  int height, HWND parent) {
    const DWORD ex = std::wstring(className) == L"EDIT" ? WS_EX_CLIENTEDGE : 0;
    HWND hwnd = CreateWindowExW(ex, className, text, style | WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 0, 0,
                                parent ? parent : window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                instance, nullptr);
    SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(bodyFont), TRUE);
    SetWindowTheme(hwnd, L"Explorer", nullptr);
    // The style must be BS_OWNERDRAW alone for this test to match; with another style bit added,
    // the button would get no repaint on hover.
    if (style == BS_OWNERDRAW) SetWindowSubclass(hwnd, &buttonHoverProc, 1, 0);
    // The second test matters while no panel exists: a null parent would equal the null panel and
    // the control would be taken for one of its children.
    controls.push_back({hwnd, id, x, y, width, height, parent == panel && panel ? currentSection : -1});
    return hwnd;
}

HWND App::label(const wchar_t* text, int x, int y, int width, HWND parent) {
    HWND hwnd = CreateWindowExW(0, L"STATIC", text, WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent ? parent : window,
                                nullptr, instance, nullptr);
    SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(smallFont), TRUE);
    // The id 0 marks a label: createFonts() gives it the small font, and layout() does not place
    // it when it stands outside the panel.
    controls.push_back({hwnd, 0, x, y, width, 18, parent == panel && panel ? currentSection : -1});
    return hwnd;
}

// Null is an ordinary result, since build() leaves out the camera rows where no virtual camera is
// available. checked() then answers false and text() an empty string.
HWND App::find(int id) const {
    for (const auto& c : controls)
        if (c.id == id) return c.hwnd;
    return nullptr;
}

bool App::checked(int id) const {
    HWND h = find(id);
    return h && SendMessageW(h, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

std::string App::text(int id) const {
    HWND h = find(id);
    if (!h) return {};
    // One place more than the reported length, for the terminator. The reported length can exceed
    // the real one, so the buffer is cut to the count actually copied, which also drops the
    // terminator.
    std::wstring buffer(static_cast<std::size_t>(GetWindowTextLengthW(h)) + 1, L'\0');
    int n = GetWindowTextW(h, buffer.data(), static_cast<int>(buffer.size()));
    buffer.resize(static_cast<std::size_t>(std::max(n, 0)));
    return toUtf8(buffer);
}

// The order matters: the dpi comes before the fonts, the fonts before the controls that receive
// them, and the panel before its rows. layout() runs at the end because every control has no size
// until then.
void App::build() {
    dpi = GetDpiForWindow(window);
    // Zero means the call failed. The dpi is a divisor in layout(), so it must not stay zero.
    if (dpi == 0) dpi = 96;
    createFonts();
    windowBrush = CreateSolidBrush(windowColour);
    panelBrush = CreateSolidBrush(RGB(255, 255, 255));
    setDarkTitleBar(window, false);
    if (micaAvailable(windowsBuild())) setMicaBackdrop(window);

    preview = CreateWindowExW(0, L"VantellePreview", L"Video preview", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, window,
                              nullptr, instance, this);
    // WS_EX_CONTROLPARENT lets the Tab order, and with it nextFocus(), go down into the panel's
    // controls. WS_CLIPCHILDREN keeps the background fill from painting over them.
    panel = CreateWindowExW(WS_EX_CONTROLPARENT, L"VantellePanel", L"Recording settings",
                            WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_VSCROLL, 0, 0, 0, 0, window, nullptr,
                            instance, this);

    for (const ToolbarControl& t : toolbarControls()) {
        switch (t.kind) {
        case ToolbarKind::drawnButton:
            control(t.id, L"BUTTON", t.text, BS_OWNERDRAW, 0, 0, t.width, t.height, nullptr);
            break;
        case ToolbarKind::button:
            control(t.id, L"BUTTON", t.text, BS_PUSHBUTTON, 0, 0, t.width, t.height, nullptr);
            break;
        case ToolbarKind::combo: {
            HWND combo = control(t.id, L"COMBOBOX", L"", CBS_DROPDOWNLIST, 0, 0, t.width, t.height, nullptr);
            for (const wchar_t* item : t.items) SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
            // The position of the items counts here: the second one has to be USB.
            SendMessageW(combo, CB_SETCURSEL, settings.usb ? 1 : 0, 0);
            break;
        }
        case ToolbarKind::edit: {
            HWND edit =
                control(t.id, L"EDIT", toWide(settings.host).c_str(), ES_AUTOHSCROLL, 0, 0, t.width, t.height, nullptr);
            // The table's text is only the hint shown in an empty field; the content comes from
            // the settings. FALSE makes the hint vanish as soon as the field has the focus.
            SendMessageW(edit, EM_SETCUEBANNER, FALSE, reinterpret_cast<LPARAM>(t.text));
            break;
        }
        }
    }

    const bool cameraRows = VirtualCamera::available();
    int y = panelFirstY;
    for (const PanelRow& row : panelRows()) {
        // A skipped row does not advance y, so the next row closes the gap. If it was to end a
        // section, the section still has to be closed here, or the rows that follow would be
        // hidden along with it.
        if (row.cameraOnly && !cameraRows) {
            if (row.endsSection && currentSection >= 0) sections[currentSection].bottom = y;
            if (row.endsSection) currentSection = -1;
            continue;
        }
        HWND h = nullptr;
        switch (row.kind) {
        case RowKind::header: {
            // Cleared before the header's button is created, so that the button belongs to no
            // section and stays visible when its own section is collapsed.
            currentSection = -1;
            const std::wstring caption = std::wstring(L"\u25B8 ") + row.text;
            control(row.id, L"BUTTON", caption.c_str(), BS_AUTOCHECKBOX | BS_PUSHLIKE | BS_LEFT, 16, y, 300, 34,
                    panel);
            y += headerAdvance;
            // The section starts below its header, with the bottom equal to the top until a row
            // that ends the section sets it. Every section starts collapsed, matching the arrow in
            // the caption.
            sections.push_back({row.id, y, y, row.text, false});
            currentSection = static_cast<int>(sections.size()) - 1;
            continue;
        }
        case RowKind::label:
            h = label(row.text, 20, y, 292, panel);
            // label() records a fixed height of 18; the row's own height replaces it in the record
            // just added.
            controls.back().height = row.height;
            // The first label with an empty text becomes the quality label, so another empty one
            // placed before it in the table would take over that part.
            if (!*row.text && !qualityLabel) qualityLabel = h;
            break;
        case RowKind::check:
            h = control(row.id, L"BUTTON", row.text, BS_AUTOCHECKBOX, 20, y, 292, row.height, panel);
            if (initiallyChecked(row.id, settings)) SendMessageW(h, BM_SETCHECK, BST_CHECKED, 0);
            break;
        case RowKind::button:
            h = control(row.id, L"BUTTON", row.text, BS_PUSHBUTTON, 20, y, 292, row.height, panel);
            break;
        case RowKind::combo:
            h = control(row.id, L"COMBOBOX", L"", CBS_DROPDOWNLIST | WS_VSCROLL, 20, y, 292, row.height, panel);
            for (const wchar_t* item : row.items) SendMessageW(h, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
            SendMessageW(h, CB_SETCURSEL, static_cast<WPARAM>(comboIndex(row.id, settings)), 0);
            break;
        case RowKind::slider:
            h = control(row.id, TRACKBAR_CLASSW, row.text, TBS_AUTOTICKS | TBS_TOOLTIPS, 20, y, 292, row.height,
                        panel);
            if (row.id == 212) {
                // The range has to be set before the position, because the slider forces a
                // position into its current range: a saved value of 40 would end up at 35.
                SendMessageW(h, TBM_SETRANGE, TRUE, MAKELPARAM(18, 35));
                SendMessageW(h, TBM_SETPOS, TRUE, settings.crf);
                updateQuality();
            } else {
                SendMessageW(h, TBM_SETRANGE, TRUE, MAKELPARAM(0, 100));
                SendMessageW(h, TBM_SETPOS, TRUE, settings.mix);
            }
            break;
        case RowKind::edit: {
            DWORD style = 0;
            if (row.edit & editStyle::autoScroll) style |= ES_AUTOHSCROLL;
            if (row.edit & editStyle::number) style |= ES_NUMBER;
            if (row.edit & editStyle::password) style |= ES_PASSWORD;
            std::wstring initial = row.text;
            // These two fields start from the settings; the other edit rows keep the text of the
            // table.
            if (row.id == 218) initial = toWide(settings.user);
            if (row.id == 219) initial = std::to_wstring(settings.port);
            h = control(row.id, L"EDIT", initial.c_str(), style, 20, y, 292, row.height, panel);
            if (row.id == 228) SendMessageW(h, EM_LIMITTEXT, 2048, 0);
            break;
        }
        }
        (void)h;
        // The advance is separate from the height, so the gap below a row is the difference
        // between the two.
        y += row.advance;
        if (row.endsSection && currentSection >= 0) {
            sections[currentSection].bottom = y;
            currentSection = -1;
        }
    }
    // Measured from the last control created, in 96-dpi units and as if every section were open;
    // visibleHeight() works out what the collapsed ones leave.
    contentHeight = controls.back().y + 56;
    currentSection = -1;

    applyTheme();
    SetTimer(window, 1, 50, nullptr);
    layout();
    refresh();
}

// The header is a check box that switches itself, so its state is read here, not flipped. Both the
// caption's arrow and the expanded flag follow from it.
void App::toggleSection(int id) {
    for (auto& s : sections) {
        if (s.id != id) continue;
        s.expanded = checked(id);
        const std::wstring caption = std::wstring(s.expanded ? L"\u25BE " : L"\u25B8 ") + s.title;
        SetWindowTextW(find(id), caption.c_str());
    }
    layout();
    revealFocus();
}

// Places everything from the recorded 96-dpi positions, and can be repeated at will after a change
// of size, dpi, section, scrolling or full screen. It also brings the scroll position back into
// range, so callers may set one that is too large.
void App::layout() {
    if (!window) return;
    RECT client{};
    GetClientRect(window, &client);
    const int W = client.right, H = client.bottom;
    // The client size in 96-dpi units, for the toolbar positions that hang on the right or bottom
    // edge; px() turns the result back into pixels.
    const int W96 = MulDiv(W, 96, static_cast<int>(dpi)), H96 = MulDiv(H, 96, static_cast<int>(dpi));
    const int P = panelShown && !fullScreen ? 340 : 0;
    const auto spans = states(sections);

    // Height of the content against height of the panel, both in pixels. With a client 800 high at
    // 96 dpi the page is 800 - 78 = 722. The clamping has to come before the loop, which subtracts
    // the scroll position from every row.
    const int nMax = px(visibleHeight(contentHeight, spans));
    const int nPage = std::max(H - px(78), 1);
    scrollPosition = clampScroll(scrollPosition, nMax, nPage);

    ShowWindow(panel, P ? SW_SHOWNA : SW_HIDE);
    MoveWindow(panel, W - px(P), px(78), px(P), H - px(78), TRUE);
    if (fullScreen)
        MoveWindow(preview, 0, 0, W, std::max(H - px(60), 1), TRUE);
    else
        MoveWindow(preview, px(24), px(86), W - px(P) - px(48), std::max(H - px(246), 1), TRUE);

    for (const Control& c : controls) {
        if (!c.hwnd) continue;
        if (GetParent(c.hwnd) == panel) {
            const bool shown = c.section < 0 || sections[static_cast<std::size_t>(c.section)].expanded;
            ShowWindow(c.hwnd, shown ? SW_SHOWNA : SW_HIDE);
            // c.y is the place with all sections open, so it must go through effectiveY() before
            // it is scaled and scrolled. Hidden controls are moved as well and stand right once
            // shown.
            const int y = px(effectiveY(c.y, spans)) - scrollPosition;
            MoveWindow(c.hwnd, px(c.x), y, px(c.width), px(c.height), FALSE);
            // The height given to a combo box covers its dropped list too. These get 220 units so
            // that the list has room, whatever the row's height says; 205 gets 180 below for the
            // same reason.
            if (c.id == 209 || c.id == 210 || c.id == 211 || c.id == 217 || c.id == 225)
                SetWindowPos(c.hwnd, nullptr, 0, 0, px(c.width), px(220), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            continue;
        }
        if (c.id == 0) continue;
        int x = 0, y = 0;
        switch (c.id) {
        // The lower controls keep their distance from the bottom edge: in a client 600 units high,
        // 201 stands at 600 - 146 = 454.
        case 201: x = 24; y = H96 - 146; break;
        case 202: x = 192; y = H96 - 146; break;
        case 203: x = 344; y = H96 - 146; break;
        case 204: x = W96 - 124; y = 24; break;
        case 205: x = 24; y = H96 - 54; break;
        case 206: x = 190; y = H96 - 54; break;
        case 200: x = 440; y = H96 - 56; break;
        default: break;
        }
        if (fullScreen) {
            // Only these three stay in full screen, in the strip of 60 units left under the
            // preview. 200 moves to 344, the place of 203, which is hidden then.
            if (c.id != 200 && c.id != 201 && c.id != 202) {
                ShowWindow(c.hwnd, SW_HIDE);
                continue;
            }
            y = H96 - 48;
            if (c.id == 200) x = 344;
        }
        ShowWindow(c.hwnd, SW_SHOWNA);
        // Bits copied from where a control stood can be stale once the window grew (the
        // preview moves over that place first) or moved: a moved control draws itself anew,
        // frame and all. The main window's own invalidation does not reach its children.
        SetWindowPos(c.hwnd, nullptr, px(x), px(y), px(c.width), px(c.id == 205 ? 180 : c.height),
                     SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS);
    }

    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, nMax, static_cast<UINT>(nPage), scrollPosition, 0};
    SetScrollInfo(panel, SB_VERT, &si, TRUE);
    // The rows were moved without repainting; this one call draws the panel and its children
    // together.
    RedrawWindow(panel, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    InvalidateRect(window, nullptr, TRUE);
}

// Starts from scrollPosition and takes range and page from the scroll bar, where layout() put
// them. layout() then moves the rows and writes the new position back to the bar.
LRESULT App::scrollPanel(UINT message, WPARAM wParam) {
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS;
    GetScrollInfo(panel, SB_VERT, &si);
    int position = scrollPosition;
    if (message == WM_MOUSEWHEEL) {
        position += wheelStep(GET_WHEEL_DELTA_WPARAM(wParam), dpi);
    } else {
        switch (LOWORD(wParam)) {
        case SB_LINEUP: position -= px(28); break;
        case SB_LINEDOWN: position += px(28); break;
        case SB_PAGEUP: position -= static_cast<int>(si.nPage); break;
        case SB_PAGEDOWN: position += static_cast<int>(si.nPage); break;
        // nTrackPos has the full 32 bits, while the message itself carries only 16 bits of the
        // position.
        case SB_THUMBTRACK: position = si.nTrackPos; break;
        default: break;
        }
    }
    scrollPosition = clampScroll(position, si.nMax, static_cast<int>(si.nPage));
    layout();
    return 0;
}

HWND App::nextFocus(HWND from) const {
    HWND next = GetNextDlgTabItem(window, from, FALSE);
    // The search returns the starting control when there is no other. The main window is then the
    // fallback, so that keys still arrive somewhere.
    if (!next || next == from || !IsWindowEnabled(next)) next = window;
    return next;
}

// Remembers who gave the focus away and where it went. If A is disabled the focus goes to B: owner
// A, holder B. If B is disabled next it goes to C: the owner stays A and the holder becomes C, so
// enabling A takes the focus back from C.
void App::handOn(HWND control) {
    HWND next = nextFocus(control);
    SetFocus(next);
    // A focus handed on again still belongs to the control that first gave it away.
    if (!focusOwner || focusHolder != control) focusOwner = control;
    focusHolder = next;
    revealFocus();  // it may land out of sight in the panel, as after Tab
}

void App::disable(HWND control) {
    // As dialogs do: a focus left on a disabled control goes to nothing, and then every key
    // arrives as WM_SYSKEYDOWN, so Esc would no longer leave full screen.
    // While the window is inactive the kept control stands for the focus, and the activation
    // hands it on if it is still disabled then.
    HWND focus = GetFocus();
    // IsChild covers a focus that sits in a window inside the control. The focus has to move
    // before the control is disabled.
    if (!keptFocus() && focus && (focus == control || IsChild(control, focus))) handOn(control);
    EnableWindow(control, FALSE);
}

void App::enable(HWND control) {
    EnableWindow(control, TRUE);
    // Enabling any other control leaves the remembered pair as it is.
    if (!control || control != focusOwner) return;
    // Given back only while it still sits where it was handed: a focus the user moved stays,
    // and a control hidden meanwhile (full screen, a collapsed section) takes no keys.
    HWND kept = keptFocus();
    if ((kept ? kept : GetFocus()) == focusHolder && IsWindowVisible(control)) {
        if (kept) {
            focusKept = control;  // the activation gives it back
        } else {
            SetFocus(control);
            revealFocus();
        }
    }
    // Forgotten even when the focus was not given back, so that a later call cannot pull it away
    // from where the user is.
    focusOwner = focusHolder = nullptr;
}

// Null while the window is active and not minimised: the real focus counts then.
HWND App::keptFocus() const {
    return GetActiveWindow() != window || IsIconic(window) ? focusKept : nullptr;
}

void App::keepFocus() {
    HWND focus = GetFocus();
    if (focus == window)
        focusKept = nullptr;
    else if (focus && IsChild(window, focus))
        focusKept = focus;
    // No focus at all: minimising took it already, and what it took stays kept.
}

bool App::giveFocusBack() {
    // Taken out and cleared first, so a kept focus is used once and handOn() below works with the
    // real focus. False means that nothing was moved, also when the control has been destroyed
    // since.
    HWND kept = std::exchange(focusKept, nullptr);
    if (!kept || !IsWindow(kept) || !IsChild(window, kept)) return false;
    if (!IsWindowEnabled(kept)) {
        handOn(kept);  // and it comes back once the control is enabled
        return true;
    }
    if (IsWindowVisible(kept)) {
        SetFocus(kept);  // where the user left it, the panel's scrolling too
    } else {
        SetFocus(nextFocus(kept));
        revealFocus();
    }
    return true;
}

// Scrolls just far enough to show the focused row with 12 units to spare. At 96 dpi, with no
// scrolling, a panel 500 high and a row at 600 that is 30 high, the position becomes 600 + 30 + 12
// - 500 = 142. A focus outside the panel changes nothing.
void App::revealFocus() {
    HWND focus = GetFocus();
    if (!focus || !panel || GetParent(focus) != panel || !IsWindowVisible(panel)) return;
    const auto spans = states(sections);
    for (const Control& c : controls) {
        if (c.hwnd != focus) continue;
        const int top = px(effectiveY(c.y, spans));
        const int height = px(c.height);
        RECT client{};
        GetClientRect(panel, &client);
        int position = scrollPosition;
        if (top < scrollPosition)
            position = std::max(top - px(12), 0);
        else if (scrollPosition + client.bottom < top + height)
            position = top + height + px(12) - client.bottom;
        if (position != scrollPosition) {
            scrollPosition = position;
            layout();
        }
        return;
    }
}

void App::createFonts() {
    auto make = [this](int size, int weight) {
        // A negative height asks for the size of the characters without the extra leading: 14 at
        // 144 dpi gives -21.
        return CreateFontW(-MulDiv(size, static_cast<int>(dpi), 96), 0, 0, 0, weight, FALSE, FALSE, FALSE,
                           DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                           DEFAULT_PITCH, L"Segoe UI");
    };
    HFONT oldBody = bodyFont, oldTitle = titleFont, oldSmall = smallFont;
    bodyFont = make(14, FW_NORMAL);
    titleFont = make(24, FW_SEMIBOLD);
    smallFont = make(12, FW_NORMAL);
    for (const Control& c : controls)
        SendMessageW(c.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(c.id == 0 ? smallFont : bodyFont), TRUE);
    // Deleted only after every control has its new font, because WM_SETFONT does not hand over
    // ownership and a control would go on drawing with a deleted handle.
    for (HFONT f : {oldBody, oldTitle, oldSmall})
        if (f) DeleteObject(f);
}

LRESULT CALLBACK App::childProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE)
        SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
    // Null for messages that come before WM_NCCREATE has stored the pointer; those get the default
    // handling.
    auto* app = reinterpret_cast<App*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!app) return DefWindowProcW(hwnd, message, wParam, lParam);
    if (hwnd == app->preview) {
        if (message == WM_SIZE) {
            // The picture's place depends on the whole size, so all of it is drawn again. Nothing
            // is erased first, as paintPreview() covers the full area itself.
            InvalidateRect(hwnd, nullptr, FALSE);
            return 0;
        }
        if (message == WM_PAINT) {
            // No exception may leave a window procedure: a failed paint is shown as a failure.
            try {
                app->paintPreview(hwnd);
                return 0;
            } catch (const std::exception& e) {
                app->fail(e);
            } catch (...) {
                app->failWithoutWords();
            }
            // Showing the failure invalidated the preview again: one more paint would fail the
            // same way, without end.
            ValidateRect(hwnd, nullptr);
            return 0;
        }
    }
    switch (message) {
    case WM_COMMAND:
    case WM_HSCROLL:
    case WM_NOTIFY:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC:
        // The rows' parent is the panel, so their messages arrive here. Passing them on lets the
        // main window treat them like those of its own toolbar controls.
        return SendMessageW(app->window, message, wParam, lParam);
    case WM_ERASEBKGND: {
        RECT r{};
        GetClientRect(hwnd, &r);
        FillRect(reinterpret_cast<HDC>(wParam), &r, app->panelBrush);
        return 1;
    }
    case WM_MOUSEWHEEL:
    case WM_VSCROLL:
        if (hwnd == app->panel) {
            try {
                return app->scrollPanel(message, wParam);
            } catch (const std::exception& e) {
                app->fail(e);
            } catch (...) {
                app->failWithoutWords();
            }
            return 0;
        }
        break;
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT CALLBACK buttonHoverProc(HWND button, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    switch (message) {
    case WM_MOUSEMOVE: {
        // Tracking ends after one WM_MOUSELEAVE, so every move asks for it again. No hover flag is
        // kept: drawButton() looks at the cursor itself, and a repaint is enough.
        TRACKMOUSEEVENT t{sizeof t, TME_LEAVE, button, 0};
        TrackMouseEvent(&t);
        InvalidateRect(button, nullptr, FALSE);
        break;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_MOUSELEAVE:
        InvalidateRect(button, nullptr, FALSE);
        break;
    default:
        break;
    }
    return DefSubclassProc(button, message, wParam, lParam);
}

} // namespace vn
