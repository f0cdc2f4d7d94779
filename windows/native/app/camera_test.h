#pragma once
// The camera check: a decoded picture pushed into the virtual camera and read back through
// Media Foundation, as a camera application reads it.
#include <filesystem>

namespace vn {

// Writes the report at output and the captured frame at output + ".png". Returns 0 when
// the camera showed the pushed picture; 1 after a "FAIL: " line for any std::exception.
int cameraTest(const std::filesystem::path& input, const std::filesystem::path& output);

} // namespace vn
