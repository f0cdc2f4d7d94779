#include "link/route.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdexcept>

namespace vn {
namespace {

// Frees the resolver's list on every path out.
struct AddressList {
    addrinfo* first = nullptr;
    ~AddressList() {
        if (first) freeaddrinfo(first);
    }
};

std::string dotted(const in_addr& address) {
    char text[64] = {};
    if (!inet_ntop(AF_INET, &address, text, sizeof text)) return {};
    return text;
}

} // namespace

Route resolveRoute(const Settings& settings) {
    validateSettings(settings);
    if (settings.usb) return {};

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    AddressList found;
    // The service only fills in the port of the answer; nothing is ever sent there.
    if (getaddrinfo(settings.host.c_str(), "22", &hints, &found.first) != 0 || !found.first)
        throw std::runtime_error("Cannot resolve the headset. Try its IPv4 address.");
    const addrinfo& first = *found.first;

    SOCKET probe = socket(AF_INET, SOCK_DGRAM, 0);
    if (probe == INVALID_SOCKET) throw std::runtime_error("Cannot open route socket");
    // Connecting a datagram socket sends nothing: it only binds it to the outgoing interface.
    bool connected = connect(probe, first.ai_addr, static_cast<int>(first.ai_addrlen)) == 0;
    sockaddr_in local{};
    int localSize = sizeof local;
    bool named = getsockname(probe, reinterpret_cast<sockaddr*>(&local), &localSize) == 0;
    closesocket(probe);
    if (!connected || !named) throw std::runtime_error("No route to the headset.");

    Route route;
    route.headsetAddress = dotted(reinterpret_cast<const sockaddr_in*>(first.ai_addr)->sin_addr);
    route.localAddress = dotted(local.sin_addr);
    return route;
}

} // namespace vn
