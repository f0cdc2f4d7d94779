/*
 * Checks cameraSourceLoads against a table of machine pairs, the PC's own and the camera source's,
 * and expects true only where both are x86-64 or both are Arm64. Equal values are not enough: x86
 * with x86 and 32-bit Arm with itself must be refused.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "session/camera_machine.h"

namespace {

namespace m = vn::machine;

struct Case {
    std::uint16_t native, source;
    bool offered;
    const char* what;
};

TEST(CameraMachine, TheCameraServiceLoadsOnlyASourceOfThePcsOwnMachine) {
    const Case cases[] = {
        {m::amd64, m::amd64, true, "x86-64 PC, x86-64 package"},
        {m::arm64, m::arm64, true, "Arm64 PC, Arm64 package"},
        {m::arm64, m::amd64, false, "Arm64 PC, x86-64 package run emulated"},
        {m::arm64, m::arm64ec, false, "Arm64 PC, Arm64EC source: loads into x86-64 processes only"},
        {m::arm64, m::x86, false, "Arm64 PC, x86 package"},
        {m::amd64, m::x86, false, "x86-64 PC, x86 package under WOW64"},
        {m::amd64, m::arm64, false, "x86-64 PC, Arm64 package"},
        {m::amd64, m::arm64ec, false, "x86-64 PC, Arm64EC source"},
        {m::x86, m::x86, false, "x86 PC: no Windows 11 for it"},
        {m::arm, m::arm, false, "32-bit Arm PC"},
        {m::unknown, m::amd64, false, "the PC's machine unknown"},
        {m::amd64, m::unknown, false, "the source's machine unknown"},
    };
    // EXPECT_EQ carries on after a failure, so one run names each wrong pair by its text.
    for (const Case& c : cases) EXPECT_EQ(vn::cameraSourceLoads(c.native, c.source), c.offered) << c.what;
}

} // namespace
