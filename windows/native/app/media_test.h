#pragma once
// The media check: a stored transport stream through the demultiplexer, the decoder,
// an MP4 recording with audio, a PNG of the last picture and a one-line report.
#include <filesystem>

namespace vn {

// Writes output, output + ".png" and output + ".txt"; returns 0, or throws.
int mediaTest(const std::filesystem::path& input, const std::filesystem::path& output);

} // namespace vn
