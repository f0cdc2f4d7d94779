#pragma once
// The headset's capture script, filled in from the stream.sh template. No Windows header.
#include <string>

#include "link/settings.h"

namespace vn {

// Replaces every occurrence of find (never empty); inserted text is not searched again.
void replaceAll(std::string& text, const std::string& find, const std::string& replacement);

// The complete script for one session: a line that sets VN_RTMP_TARGET, then the template
// with its placeholders filled in. localAddress is this PC's address on the route to the
// headset (ignored in USB mode). Throws the message of vn::validateSettings.
std::string buildStreamScript(const Settings& settings, const std::string& templateText,
                              const std::string& localAddress);

} // namespace vn
