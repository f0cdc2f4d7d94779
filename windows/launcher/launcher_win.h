#pragma once
// What the launcher's two halves (start and update host) share on Windows.
#include <windows.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace vn {

// The owner of one kernel handle that CloseHandle releases.
using HandleOwner = std::unique_ptr<std::remove_pointer_t<HANDLE>, decltype(&CloseHandle)>;

// The launcher's own program path, read into a zero-filled buffer of 32768 units.
inline std::wstring launcherPath() {
    std::vector<wchar_t> buffer(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    return std::wstring(buffer.data(), n);
}

} // namespace vn
