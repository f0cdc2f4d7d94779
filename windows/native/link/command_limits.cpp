/*
 * Limits the memory a headset command's output takes: excess standard output is refused, excess
 * error text silently dropped.
 */
#include "link/command_limits.h"

namespace vn {

bool keepOutput(std::string& result, const char* data, std::size_t size) {
    // A result of exactly outputKeepMax bytes still fits.
    if (result.size() + size > outputKeepMax) return false;
    result.append(data, size);
    return true;
}

void keepError(std::string& text, const char* data, std::size_t size) {
    if (text.size() < errorKeepBelow) text.append(data, size);
}

std::string commandFailureText(const std::string& errorText) {
    return errorText.empty() ? "Headset command failed or timed out." : errorText;
}

} // namespace vn
