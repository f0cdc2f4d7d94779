#pragma once
// Verified download of one headset capture.
#include <filesystem>
#include <string>

#include "link/captures.h"
#include "link/settings.h"

namespace vn {

// Copies the capture to `destination` and returns that path once the copy matches the
// headset's own size and SHA-256. The copy streams into DESTINATION.GUID.download beside
// it and is moved over the destination (replacing it) only after both checks pass.
// headsetAddress is the route's (empty in USB mode). Throws std::runtime_error with the
// sentence for the user: a bad name or folder, the runner's error for the query or the
// transfer, bad figures, a capture changed since its listing, a copy that differs, or a
// move that failed ("Verified capture is recoverable at PATH": only then the temporary
// file is kept; every other failure removes it).
std::filesystem::path fetchCapture(const Settings& settings, const std::string& headsetAddress,
                                   const Capture& capture, const std::filesystem::path& destination);

} // namespace vn
