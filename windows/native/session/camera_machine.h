#pragma once
// Whether the Windows camera service of a PC can load a camera source built for one
// machine. No Windows header: the machines are the PE header's machine codes, as
// IsWow64Process2 reports them.
#include <cstdint>

namespace vn {

namespace machine {
inline constexpr std::uint16_t unknown = 0;
inline constexpr std::uint16_t x86 = 0x014c;
inline constexpr std::uint16_t arm = 0x01c4;
inline constexpr std::uint16_t amd64 = 0x8664;
inline constexpr std::uint16_t arm64 = 0xaa64;
inline constexpr std::uint16_t arm64ec = 0xa641;
} // namespace machine

// The frame server is a native process of the PC: it loads only a library of its own
// machine. An x86 or Arm64EC library, or an x86-64 one on an Arm64 PC, never loads there,
// whatever emulation lets the program itself run.
bool cameraSourceLoads(std::uint16_t nativeMachine, std::uint16_t sourceMachine);

} // namespace vn
