#include "session/camera_machine.h"

namespace vn {

namespace {

struct Loadable {
    std::uint16_t native, source;
};

// The only pairs that load: Windows 11 runs natively on these two machines.
constexpr Loadable loadable[] = {
    {machine::amd64, machine::amd64},
    {machine::arm64, machine::arm64},
};

} // namespace

bool cameraSourceLoads(std::uint16_t nativeMachine, std::uint16_t sourceMachine) {
    for (const Loadable& pair : loadable)
        if (pair.native == nativeMachine && pair.source == sourceMachine) return true;
    return false;
}

} // namespace vn
