#pragma once
// The preview's picture drawing, shared with the painting benchmark.
#include <windows.h>

#include "session/frame.h"

namespace vn {

// Scales frame into client (aspect kept, centred) with StretchDIBits, straight from the
// BGRA rows; the preview uses HALFTONE, the benchmark compares other modes. The rest of
// client is left as it is.
void drawPicture(HDC dc, const RECT& client, const Frame& frame, int stretchMode = HALFTONE);
// Fills the parts of client that drawPicture leaves uncovered (the letterbox bars).
void fillAroundPicture(HDC dc, const RECT& client, const Frame& frame, HBRUSH brush);

} // namespace vn
