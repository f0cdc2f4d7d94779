#pragma once
// A media that holds the first picture of a transport stream file, for the benchmarks that
// time what the window does with the latest picture. COM and Media Foundation must be up.
#include <memory>

#include "session/media.h"

namespace vt {

// Null when the file gave no picture.
std::unique_ptr<vn::Media> firstPicture(const wchar_t* path);

} // namespace vt
