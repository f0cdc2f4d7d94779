#pragma once
// The preview's picture drawing, shared with the painting benchmark.
#include <windows.h>

#include "session/frame.h"

namespace vn {

// Scales frame into client (aspect kept, centred) with StretchDIBits in HALFTONE mode,
// straight from the BGRA rows. The rest of client is left as it is.
void drawPicture(HDC dc, const RECT& client, const Frame& frame);
// Fills the parts of client that drawPicture leaves uncovered (the letterbox bars).
void fillAroundPicture(HDC dc, const RECT& client, const Frame& frame, HBRUSH brush);

} // namespace vn
