// Virtual camera and camera mailbox.
// Temporary bodies until the camera itself lands: start refuses, the rest do nothing.
#include "session/virtual_camera.h"

#include <stdexcept>

namespace vn {

VirtualCamera::VirtualCamera() = default;
VirtualCamera::~VirtualCamera() { stop(); }

void VirtualCamera::start() { throw std::runtime_error("Virtual cameras require Windows 11."); }
void VirtualCamera::push(const Frame&) {}
void VirtualCamera::clear() {}
void VirtualCamera::stop() {}

} // namespace vn
