// Whether this Windows can make a virtual camera at all.
#include "session/virtual_camera.h"

#include <winternl.h>

namespace vn {

// Checks the build number first and loads the library only if that passes; a failed step returns
// false, which start turns into its exception.
bool VirtualCamera::available() {
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    auto getVersion = ntdll ? reinterpret_cast<RtlGetVersionFn>(
                                  reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                            : nullptr;
    if (!getVersion) return false;
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    // Zero means success; build 19045 stops here, 22000 goes on.
    if (getVersion(&version) != 0 || version.dwBuildNumber < 22000) return false;
    HMODULE sensors = LoadLibraryExW(L"mfsensorgroup.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!sensors) return false;
    bool found = GetProcAddress(sensors, "MFCreateVirtualCamera") != nullptr;
    // Balances the load above; createCamera loads the library again and keeps its own reference.
    FreeLibrary(sensors);
    return found;
}

} // namespace vn
