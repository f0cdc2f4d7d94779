// Whether this Windows can make a virtual camera at all, and whether its camera service can
// load the camera source built with this program.
#include "session/virtual_camera.h"

#include <winternl.h>

#include <cstdint>

#include "session/camera_machine.h"

namespace vn {

namespace {

// Vantelle.Camera.dll is built for the program's own machine. Arm64EC defines _M_X64 too.
constexpr std::uint16_t builtMachine =
#if defined(_M_ARM64EC)
    machine::arm64ec;
#elif defined(__aarch64__) || defined(_M_ARM64)
    machine::arm64;
#elif defined(__x86_64__) || defined(_M_X64)
    machine::amd64;
#elif defined(__i386__) || defined(_M_IX86)
    machine::x86;
#else
    machine::unknown;
#endif

// An x86-64 program on an Arm64 PC runs emulated; only IsWow64Process2 (Windows 10 1709 and
// later) names the PC's own machine. Without it the PC is of the program's machine.
std::uint16_t nativeMachine() {
    using IsWow64Process2Fn = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    auto isWow64Process2 = kernel ? reinterpret_cast<IsWow64Process2Fn>(
                                        reinterpret_cast<void*>(GetProcAddress(kernel, "IsWow64Process2")))
                                  : nullptr;
    if (!isWow64Process2) return builtMachine;
    USHORT process = 0, native = 0;
    if (!isWow64Process2(GetCurrentProcess(), &process, &native)) return machine::unknown;
    return native;
}

} // namespace

bool VirtualCamera::windowsHasVirtualCameras() {
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    auto getVersion = ntdll ? reinterpret_cast<RtlGetVersionFn>(
                                  reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                            : nullptr;
    if (!getVersion) return false;
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (getVersion(&version) != 0 || version.dwBuildNumber < 22000) return false;
    HMODULE sensors = LoadLibraryExW(L"mfsensorgroup.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!sensors) return false;
    bool found = GetProcAddress(sensors, "MFCreateVirtualCamera") != nullptr;
    FreeLibrary(sensors);
    return found;
}

bool VirtualCamera::cameraSourceLoadsHere() {
    return cameraSourceLoads(nativeMachine(), builtMachine);
}

bool VirtualCamera::available() {
    return windowsHasVirtualCameras() && cameraSourceLoadsHere();
}

} // namespace vn
