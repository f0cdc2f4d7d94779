#pragma once
// The network route to the headset.
#include <string>

#include "link/settings.h"

namespace vn {

// Both empty in USB mode.
struct Route {
    std::string headsetAddress;  // the headset's IPv4 address, dotted
    std::string localAddress;    // this PC's address on the interface the routing table picks for it
};

// Validates the settings (their sentence passes through), then, unless in USB mode, resolves
// settings.host to its first IPv4 address and asks the routing table for the local address
// (a connected datagram socket; nothing is sent). Blocks while the name resolves; caches
// nothing. Needs Winsock started. Throws std::runtime_error:
//   "Cannot resolve the headset. Try its IPv4 address."   no IPv4 address for the name
//   "Cannot open route socket"                            no datagram socket
//   "No route to the headset."                            no route or no local address
Route resolveRoute(const Settings& settings);

} // namespace vn
