/*
 * Draws reference pictures with GDI into an off-screen bitmap and counts the pixels in which they
 * differ from part of another picture. drawn() passes its memory device context to the caller's
 * function, which can select a font from windowFont() into it, and copies the result into a frame.
 * differing() then lays such a frame over a larger one at a given place.
 */
#include "app/drawn_text.h"

namespace vt {

// A negative height asks for the character height without internal leading; a positive one would
// mean the whole cell. The caller owns the font and deletes it.
HFONT windowFont(int size, int weight) {
    return CreateFontW(-size, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, L"Segoe UI");
}

vn::Frame drawn(int width, int height, COLORREF background, const std::function<void(HDC)>& draw) {
    vn::Frame f;
    f.width = width;
    f.height = height;
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    // The negative height puts the top row first, the order in which differing() indexes rows. At
    // 32 bits a pixel the rows have no padding, so width * height * 4 bytes is the whole picture.
    info.bmiHeader = {sizeof info.bmiHeader, width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, bitmap);
    RECT all{0, 0, width, height};
    HBRUSH brush = CreateSolidBrush(background);
    FillRect(dc, &all, brush);
    DeleteObject(brush);
    SetBkMode(dc, TRANSPARENT);
    draw(dc);
    // GDI may batch drawing calls, so they are flushed before the bitmap's memory is read
    // directly.
    GdiFlush();
    f.pixels.assign(static_cast<std::uint8_t*>(bits), static_cast<std::uint8_t*>(bits) + width * height * 4);
    // A bitmap still selected into a device context cannot be deleted, so the old one goes back
    // first.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return f;
}

// Returns -1 when the picture would not lie wholly inside `shown`, so a misplaced comparison
// cannot pass for 0 differences.
int differing(const vn::Frame& shown, int left, int top, const vn::Frame& picture) {
    if (left < 0 || top < 0 || left + picture.width > shown.width || top + picture.height > shown.height) return -1;
    int n = 0;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const std::uint8_t* a = &picture.pixels[(static_cast<std::size_t>(y) * picture.width + x) * 4];
            const std::uint8_t* b =
                &shown.pixels[(static_cast<std::size_t>(top + y) * shown.width + left + x) * 4];
            // Adds at most 1 per pixel, however many colours differ. The fourth byte is left out
            // because GDI does not keep a meaningful value there.
            n += a[0] != b[0] || a[1] != b[1] || a[2] != b[2];
        }
    return n;
}

} // namespace vt
