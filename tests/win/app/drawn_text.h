#pragma once
// Texts drawn by the tests as the window draws its own (its fonts at 96 DPI, its colours and
// places), so that what the screen shows can be compared with them pixel for pixel: a way
// to read a text that the window paints rather than holds.
#include <windows.h>

#include <functional>

#include "session/frame.h"

namespace vt {

// The window's fonts at 96 DPI: Segoe UI, ClearType; size in pixels.
HFONT windowFont(int size, int weight);

// A width x height picture filled with `background`, then drawn on by `draw`.
vn::Frame drawn(int width, int height, COLORREF background, const std::function<void(HDC)>& draw);

// How many pixels of `picture` differ from the pixels of `shown` at (left, top) onwards.
int differing(const vn::Frame& shown, int left, int top, const vn::Frame& picture);

} // namespace vt
