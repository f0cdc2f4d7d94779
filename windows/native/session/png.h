#pragma once
// PNG screenshots through the Windows Imaging Component.
#include <filesystem>

#include "session/frame.h"

namespace vn {

// Writes the picture under a temporary name beside target, then moves it over target.
// Needs COM on the calling thread; touches no shared state.
void writePng(const Frame& frame, const std::filesystem::path& target);

} // namespace vn
