// What the window draws itself: background, header, status line, the owner-drawn buttons
// with their glyphs, the preview and the badge icons.
#include "app/app.h"

#include <objidl.h>
#include <gdiplus.h>
#include <uxtheme.h>
#include <vssym32.h>

#include <chrono>

#include "app/picture.h"
#include "app/window_rules.h"
#include "session/media.h"

namespace vn {

namespace {

// COLORREF has no alpha and keeps its channels in another order than GDI+, so they are passed one
// by one with full alpha.
Gdiplus::Color opaque(COLORREF c) { return Gdiplus::Color(255, GetRValue(c), GetGValue(c), GetBValue(c)); }

constexpr COLORREF accentNormal = RGB(0, 116, 107);
constexpr COLORREF accentHot = RGB(0, 101, 93);
constexpr COLORREF accentPressed = RGB(0, 88, 82);

// The recording clock subtracts recordingStart from this, so that value has to be nanoseconds of
// the same clock.
std::int64_t steadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One BeginPaint, ended on every path: a paint that throws leaks no device context.
class Painting {
public:
    // Members are initialised in the order they are declared, so ps_ has to stand before dc_. The
    // other way round, its zeroing would wipe what BeginPaint had just written and EndPaint would
    // get an empty structure.
    explicit Painting(HWND window) : window_(window), dc_(BeginPaint(window, &ps_)) {}
    ~Painting() { EndPaint(window_, &ps_); }
    // A copy would end the same paint twice.
    Painting(const Painting&) = delete;
    Painting& operator=(const Painting&) = delete;
    HDC dc() const { return dc_; }

private:
    HWND window_;
    PAINTSTRUCT ps_{};
    HDC dc_;
};

} // namespace

void drawPicture(HDC dc, const RECT& client, const Frame& frame, int stretchMode) {
    const Rect r = letterbox(frame.width, frame.height, client.right, client.bottom);
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = frame.width;
    // The negative height says that the first row in memory is the top one; a positive one would
    // show the picture upside down. With 32 bits per pixel the rows follow each other without
    // padding, so the pixels must be packed the same way.
    h.biHeight = -frame.height;
    h.biPlanes = 1;
    h.biBitCount = 32;
    h.biCompression = BI_RGB;
    SetStretchBltMode(dc, stretchMode);
    // HALFTONE stretching calls for the brush origin to be set again after the mode.
    SetBrushOrgEx(dc, 0, 0, nullptr);
    StretchDIBits(dc, r.x, r.y, r.width, r.height, 0, 0, frame.width, frame.height, frame.pixels.data(),
                  reinterpret_cast<const BITMAPINFO*>(&h), DIB_RGB_COLORS, SRCCOPY);
}

// Uses the same letterbox() result as drawPicture(), so bars and picture meet without gap or
// overlap. If the picture lies at x = 100, y = 0 and is 800 by 600 in a client of 1000 by 600, the
// side bars run from 0 to 100 and from 900 to 1000, and the two empty ones above and below are
// skipped.
void fillAroundPicture(HDC dc, const RECT& client, const Frame& frame, HBRUSH brush) {
    const Rect r = letterbox(frame.width, frame.height, client.right, client.bottom);
    const RECT bars[4] = {
        {0, 0, client.right, r.y},
        {0, r.y + r.height, client.right, client.bottom},
        {0, r.y, r.x, r.y + r.height},
        {r.x + r.width, r.y, client.right, r.y + r.height},
    };
    for (const RECT& bar : bars)
        if (bar.right > bar.left && bar.bottom > bar.top) FillRect(dc, &bar, brush);
}

void App::paint() {
    const Painting painting(window);
    const HDC dc = painting.dc();
    RECT client{};
    GetClientRect(window, &client);
    FillRect(dc, &client, windowBrush);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, textColour);
    // The background is all that is needed here, and leaving before a font is selected means there
    // is nothing to restore.
    if (fullScreen) return;

    HGDIOBJ oldFont = SelectObject(dc, titleFont);
    {
        // Lives only in this block, so that it is gone before plain GDI writes text to the same
        // device context. The scaling lets the marks, pen width included, be given in 96-dpi
        // units.
        Gdiplus::Graphics g(dc);
        g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
        g.ScaleTransform(dpi / 96.0f, dpi / 96.0f);
        Gdiplus::Pen pen(dark ? Gdiplus::Color(255, 84, 194, 168) : Gdiplus::Color(255, 0, 116, 107), 2.0f);
        pen.SetStartCap(Gdiplus::LineCapRound);
        pen.SetEndCap(Gdiplus::LineCapRound);
        pen.SetLineJoin(Gdiplus::LineJoinRound);
        const Gdiplus::PointF marks[4][3] = {
            {{25, 28}, {25, 22}, {31, 22}},
            {{43, 28}, {43, 22}, {37, 22}},
            {{25, 34}, {25, 40}, {31, 40}},
            {{43, 34}, {43, 40}, {37, 40}},
        };
        for (const auto& m : marks) g.DrawLines(&pen, m, 3);
    }
    TextOutW(dc, px(56), px(12), L"Vantelle", 8);
    SelectObject(dc, smallFont);
    SetTextColor(dc, mutedColour);
    const wchar_t* subtitle = L"Your headset, on your PC.";
    TextOutW(dc, px(56), px(46), subtitle, static_cast<int>(wcslen(subtitle)));

    const int P = panelShown ? 340 : 0;
    // The strip between the two lower rows of controls, which layout() puts 146 and 54 units above
    // the bottom; it ends before the panel.
    RECT line{px(24), client.bottom - px(102), client.right - px(24) - px(P), client.bottom - px(64)};
    SelectObject(dc, bodyFont);
    // The detail text goes before the status, and a running recording's clock replaces both.
    std::wstring shown = detail.empty() ? status : detail;
    if (recording) shown = recordingClock(steadyNow() - recordingStart, headsetRecording);
    DrawTextW(dc, shown.c_str(), static_cast<int>(shown.size()), &line, DT_WORDBREAK | DT_END_ELLIPSIS);
    SelectObject(dc, oldFont);
}

void App::drawButton(const DRAWITEMSTRUCT& d) {
    HDC dc = d.hDC;
    RECT r = d.rcItem;
    const bool disabled = d.itemState & ODS_DISABLED;
    const bool pressed = d.itemState & ODS_SELECTED;
    POINT cursor{};
    GetCursorPos(&cursor);
    ScreenToClient(d.hwndItem, &cursor);
    // The draw request does not say whether the mouse is over the button, so the cursor is asked
    // here; buttonHoverProc() sees to the repaint.
    const bool hot = !disabled && PtInRect(&r, cursor);
    // Only the start state of 200 is filled with the accent. While active, in high contrast or
    // when disabled, it is drawn as an ordinary button.
    const bool accent = d.CtlID == 200 && !active && !highContrast;

    // The rounded shape leaves the corners free, so the background has to be there first.
    FillRect(dc, &r, windowBrush);
    COLORREF ink = textColour;
    if (accent && !disabled) {
        HBRUSH brush = CreateSolidBrush(pressed ? accentPressed : hot ? accentHot : accentNormal);
        HGDIOBJ oldBrush = SelectObject(dc, brush);
        HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
        RoundRect(dc, r.left, r.top, r.right, r.bottom, px(8), px(8));
        // The old objects go back before the brush is deleted, since a brush still selected into a
        // device context must not be.
        SelectObject(dc, oldPen);
        SelectObject(dc, oldBrush);
        DeleteObject(brush);
        ink = RGB(255, 255, 255);
    } else {
        if (HTHEME theme = OpenThemeData(d.hwndItem, L"BUTTON")) {
            const int state = disabled ? PBS_DISABLED : pressed ? PBS_PRESSED : hot ? PBS_HOT : PBS_NORMAL;
            DrawThemeBackground(theme, dc, BP_PUSHBUTTON, state, &r, nullptr);
            CloseThemeData(theme);
        } else {
            // Without visual styles there is no theme to open, and the classic button is drawn.
            DrawFrameControl(dc, &r, DFC_BUTTON,
                             DFCS_BUTTONPUSH | (disabled ? DFCS_INACTIVE : 0) | (pressed ? DFCS_PUSHED : 0));
        }
        ink = disabled ? mutedColour : textColour;
    }

    SetBkMode(dc, TRANSPARENT);
    HGDIOBJ oldFont = SelectObject(dc, bodyFont);
    wchar_t caption[64] = {};
    const int length = GetWindowTextW(d.hwndItem, caption, 64);
    SIZE extent{};
    GetTextExtentPoint32W(dc, caption, length, &extent);
    const int o = pressed ? px(1) : 0;
    // Centres glyph and caption as one group, with 28 units for the glyph and its gap. At 96 dpi,
    // a button 156 wide with 80 of text gives (156 - 28 - 80) / 2 = 24, and the text starts at 52.
    // A pressed button shifts both by one unit.
    const int x = o + (r.right - px(28) - extent.cx) / 2;
    const int y = o + (r.bottom - px(20)) / 2;
    // Any id other than 200 and 202 gets the recording glyphs.
    const int kind = d.CtlID == 200 ? (active ? 1 : 0) : d.CtlID == 202 ? 4 : (recording ? 3 : 2);
    drawGlyph(dc, x, y, kind, ink);
    SetTextColor(dc, ink);
    RECT textRect{x + px(28), r.top + o, r.right - px(5), r.bottom};
    DrawTextW(dc, caption, length, &textRect, DT_SINGLELINE | DT_VCENTER);
    SelectObject(dc, oldFont);
    if ((d.itemState & ODS_FOCUS) && !(d.itemState & ODS_NOFOCUSRECT)) {
        InflateRect(&r, -px(4), -px(4));
        DrawFocusRect(dc, &r);
    }
}

// Draws in a box of 20 by 20 units whose top left corner is x, y, the size drawButton() reserves.
// An unknown kind gives the camera.
void App::drawGlyph(HDC dc, int x, int y, int kind, COLORREF colour) {
    Gdiplus::Graphics g(dc);
    g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    g.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHighQuality);
    g.TranslateTransform(static_cast<float>(x), static_cast<float>(y));
    g.ScaleTransform(dpi / 96.0f, dpi / 96.0f);
    Gdiplus::Pen pen(opaque(colour), 1.6f);
    pen.SetStartCap(Gdiplus::LineCapRound);
    pen.SetEndCap(Gdiplus::LineCapRound);
    pen.SetLineJoin(Gdiplus::LineJoinRound);
    Gdiplus::SolidBrush brush(opaque(colour));
    switch (kind) {
    case 0: {
        const Gdiplus::PointF triangle[] = {{6, 3}, {16, 10}, {6, 17}};
        g.FillPolygon(&brush, triangle, 3, Gdiplus::FillModeAlternate);
        break;
    }
    case 1: g.FillRectangle(&brush, 4.0f, 4.0f, 12.0f, 12.0f); break;
    case 2:
        g.DrawEllipse(&pen, 2.5f, 2.5f, 15.0f, 15.0f);
        g.FillEllipse(&brush, 6.0f, 6.0f, 8.0f, 8.0f);
        break;
    case 3:
        g.DrawEllipse(&pen, 2.5f, 2.5f, 15.0f, 15.0f);
        g.FillRectangle(&brush, 6.5f, 6.5f, 7.0f, 7.0f);
        break;
    default: {
        const Gdiplus::PointF camera[] = {{2, 6}, {6, 6}, {8, 3}, {12, 3}, {14, 6}, {18, 6}, {18, 16}, {2, 16}, {2, 6}};
        g.DrawLines(&pen, camera, 9);
        g.DrawEllipse(&pen, 7.0f, 7.0f, 6.0f, 6.0f);
        break;
    }
    }
}

void App::paintPreview(HWND hwnd) {
    const Painting painting(hwnd);
    const HDC dc = painting.dc();
    RECT client{};
    GetClientRect(hwnd, &client);
    const HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    std::shared_ptr<Media> m = media();
    // Borrowed, not copied: the decoding thread stores each new picture in another buffer.
    const std::shared_ptr<const Frame> frame = m ? m->latest() : nullptr;
    const bool samplePlaying = sampleMedia != nullptr;
    // With recording only on, even an existing picture is left out, unless the sample video plays.
    if (!frame || (settings.recordingOnly && !samplePlaying)) {
        FillRect(dc, &client, black);
        const wchar_t* first;
        const wchar_t* second;
        if (!settings.recordingOnly) {
            first = active ? L"Connecting to your headset" : L"Your next frame starts here";
            second = L"Connect over your network or USB to begin.";
        } else {
            first = recording ? L"Recording on your headset" : live ? L"Ready to record" : L"Recording only";
            second = L"Connect, record, then download the original.";
        }
        RECT line = client;
        line.top = client.bottom / 2 - px(36);
        line.bottom = line.top + px(40);
        SetBkMode(dc, TRANSPARENT);
        HGDIOBJ oldFont = SelectObject(dc, titleFont);
        SetTextColor(dc, RGB(225, 229, 236));
        DrawTextW(dc, first, -1, &line, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        OffsetRect(&line, 0, px(48));
        SelectObject(dc, bodyFont);
        SetTextColor(dc, RGB(150, 160, 176));
        DrawTextW(dc, second, -1, &line, DT_CENTER | DT_SINGLELINE);
        SelectObject(dc, oldFont);
    } else {
        // Only the bars: the picture covers the rest, and filling under it costs a pass.
        fillAroundPicture(dc, client, *frame, black);
        pictureDrawer(dc, client, *frame, HALFTONE);
    }
}

// The caller owns the returned icon and has to destroy it; null means that it could not be made.
HICON App::badgeIcon(int size, bool streaming, bool recordingDot, bool dotsOnly) {
    Gdiplus::Bitmap bitmap(size, size, PixelFormat32bppARGB);
    HICON icon = nullptr;
    {
        Gdiplus::Graphics g(&bitmap);
        g.Clear(Gdiplus::Color(0, 0, 0, 0));
        g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
        if (!dotsOnly && programIcon) {
            Gdiplus::Bitmap picture(programIcon);
            g.DrawImage(&picture, 0, 0, size, size);
        }
        const float s = static_cast<float>(size);
        auto dot = [&](bool red, float x) {
            // At size 32 beside the program icon, d is 12.16 and y is 18.56, with the dots at x =
            // 1.28 and 18.56. With dots only they are larger and overlap: at size 16 the first
            // ends at 9.6 and the second starts at 6.4.
            const float d = (dotsOnly ? 0.56f : 0.38f) * s;
            const float y = s - d - 0.04f * s;
            Gdiplus::SolidBrush fill(red ? Gdiplus::Color(255, 229, 57, 53) : Gdiplus::Color(255, 40, 180, 147));
            g.FillEllipse(&fill, x, y, d, d);
            Gdiplus::Pen outline(Gdiplus::Color(255, 255, 255, 255), s / 24.0f);
            g.DrawEllipse(&outline, x, y, d, d);
        };
        if (streaming) dot(false, 0.04f * s);
        // Drawn last, so that the red dot lies on top where the two overlap.
        if (recordingDot) dot(true, (dotsOnly ? 0.40f : 0.58f) * s);
    }
    // Comes after the block so that the Graphics object has finished with the bitmap.
    if (bitmap.GetHICON(&icon) != Gdiplus::Ok) return nullptr;
    return icon;
}

} // namespace vn
