#include "camera/unix_link.h"

#include <windows.h>

#include <chrono>
#include <thread>

#include "link/helpers.h"

namespace vt {

// Wine gives no usable handle of a Linux child, so the link is awaited.
bool unixSymlink(const std::filesystem::path& target, const std::filesystem::path& link) {
    using UnixName = char*(CDECL*)(LPCWSTR);
    auto unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!unixName) return false;
    auto convert = [&](const std::filesystem::path& p) {
        char* name = unixName(p.c_str());
        std::wstring text = name ? vn::toWide(name) : L"";
        if (name) HeapFree(GetProcessHeap(), 0, name);
        return text;
    };
    std::wstring line = L"/bin/ln -s \"" + convert(target) + L"\" \"" + convert(link) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    if (pi.hThread) CloseHandle(pi.hThread);
    if (pi.hProcess) CloseHandle(pi.hProcess);
    for (int i = 0; i < 500 && GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace vt
