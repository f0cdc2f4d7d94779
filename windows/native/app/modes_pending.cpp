// Modes whose code has not landed in this build yet: each says so instead of pretending.
#include <stdexcept>

#include "app/entry.h"

namespace vn::modes {
namespace {
[[noreturn]] void missing(const char* what) {
    throw std::runtime_error(std::string("This build of Vantelle does not include ") + what + ".");
}
} // namespace

int cameraTest(const std::wstring&, const std::wstring&) { missing("the camera check"); }
} // namespace vn::modes
