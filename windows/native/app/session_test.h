#pragma once
// The built-in check of the live path against a headset, without a window.
#include <filesystem>

#include "link/settings.h"

namespace vn {

// Runs a real session with these settings and writes "session-report.txt" into the
// output folder once everything passed; 0 then. Every failure leaves as an exception.
int sessionTest(const Settings& settings, const std::filesystem::path& outputFolder);

} // namespace vn
