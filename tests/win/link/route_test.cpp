/*
 * Checks how resolveRoute turns settings into two addresses: the headset's, and the one this
 * machine uses to reach it. Tests that depend on the state of the network ask in() first and skip
 * themselves where it does not fit. Winsock is started once for the whole suite, before the first
 * lookup.
 */
#include <gtest/gtest.h>
#include <winsock2.h>

#include <cstdlib>

#include "link/route.h"
#include "support/test_support.h"

// Name resolution stays on this machine: the plain run resolves only 127.0.0.1 and
// localhost; every other name is resolved inside the namespaces of tests/win/isolated-net.sh,
// which sets VN_NET to "up" (loopback up, hosts file of tests/win/net) or "down".

namespace {

using vt::errorOf;

class Route : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    }
    static void TearDownTestSuite() { WSACleanup(); }

    static vn::Settings network(const std::string& host) {
        vn::Settings s;
        s.host = host;
        return s;
    }
    // An unset variable matches neither state, so a plain run skips the "up" and "down" tests but
    // still runs the loopback one.
    static bool in(const char* net) {
        const char* value = std::getenv("VN_NET");
        return value && std::string(value) == net;
    }
};

TEST_F(Route, LoopbackByAddressAndByName) {
    if (in("down")) GTEST_SKIP() << "needs a loopback that is up";
    for (const char* host : {"127.0.0.1", "localhost"}) {
        vn::Route r = vn::resolveRoute(network(host));
        EXPECT_EQ(r.headsetAddress, "127.0.0.1") << host;
        EXPECT_EQ(r.localAddress, "127.0.0.1") << host;
    }
}

TEST_F(Route, InvalidSettingsFailFirstEvenInUsbMode) {
    vn::Settings s = network("127.0.0.1");
    s.usb = true;
    s.user = "no spaces";
    EXPECT_EQ(errorOf([&] { vn::resolveRoute(s); }), "Enter a valid SSH username.");
    // Fresh settings drop the bad username, leaving the underscore as the fault. Had the lookup
    // come first, the message would say that the headset cannot be resolved.
    s = network("bad_host");
    EXPECT_EQ(errorOf([&] { vn::resolveRoute(s); }),
              "Enter a hostname such as steamframe.local or an IPv4 address.");
}

TEST_F(Route, NamesFromTheHostsFile) {
    if (!in("up")) GTEST_SKIP() << "runs inside isolated-net.sh up";
    struct Case {
        const char* host;
        std::string headset, local;
    };
    const Case cases[] = {
        {"multi.test", "127.0.0.3", "127.0.0.1"},   // the first address the resolver gives
        {"second.test", "127.9.9.9", "127.9.9.9"},  // the local address is the routing table's
        {"127.0.0.2", "127.0.0.2", "127.0.0.1"},
    };
    for (const auto& c : cases) {
        vn::Route r = vn::resolveRoute(network(c.host));
        EXPECT_EQ(r.headsetAddress, c.headset) << c.host;
        EXPECT_EQ(r.localAddress, c.local) << c.host;
    }
    for (const char* host : {"only6.test", "nothing.test"})
        EXPECT_EQ(errorOf([&] { vn::resolveRoute(network(host)); }),
                  "Cannot resolve the headset. Try its IPv4 address.")
            << host;
}

TEST_F(Route, UsbModeResolvesNothing) {
    if (!in("up")) GTEST_SKIP() << "runs inside isolated-net.sh up";
    vn::Settings s = network("nothing.test");  // would fail to resolve
    s.usb = true;
    vn::Route r = vn::resolveRoute(s);
    // Empty addresses are the normal result for USB; the installer tests pass the same "" to
    // runHeadsetCommand.
    EXPECT_EQ(r.headsetAddress, "");
    EXPECT_EQ(r.localAddress, "");
}

TEST_F(Route, LoopbackDownMeansNoRoute) {
    if (!in("down")) GTEST_SKIP() << "runs inside isolated-net.sh down";
    // A numeric address needs no lookup, so this failure comes from the later search for a local
    // address and has its own message.
    EXPECT_EQ(errorOf([] { vn::resolveRoute(network("127.0.0.1")); }), "No route to the headset.");
}

} // namespace
