#pragma once
// DWM and version helpers of the main window's theme.
#include <windows.h>

#include <cstdint>

namespace vn {

// The build number RtlGetVersion reports; 0 when it cannot be read.
std::uint32_t windowsBuild();
void setDarkTitleBar(HWND window, bool dark);
void setMicaBackdrop(HWND window);

} // namespace vn
