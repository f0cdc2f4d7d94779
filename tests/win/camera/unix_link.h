#pragma once
// Unix symbolic links made from a test under Wine (one to a folder reads as a reparse
// point there).
#include <filesystem>

namespace vt {

// Makes a link at `link` to `target` with the Linux ln and waits for it; true when it
// appeared.
bool unixSymlink(const std::filesystem::path& target, const std::filesystem::path& link);

} // namespace vt
