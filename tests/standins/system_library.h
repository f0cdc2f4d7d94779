#pragma once
// For stand-in DLLs that take the place of a system DLL: the system's own copy from
// System32 (null when that is the stand-in itself), and its functions by name.
#include <windows.h>

namespace standin {

inline HMODULE loadSystemLibrary(const wchar_t* file, const void* inside) {
    wchar_t path[MAX_PATH];
    UINT n = GetSystemDirectoryW(path, MAX_PATH);
    if (n == 0 || n + lstrlenW(file) + 2 > MAX_PATH) return nullptr;
    lstrcatW(path, L"\\");
    lstrcatW(path, file);
    HMODULE m = LoadLibraryExW(path, nullptr, 0);
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<LPCWSTR>(inside), &self);
    return m == self ? nullptr : m;
}

template <typename F>
F function(HMODULE m, const char* name) {
    return m ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
}

} // namespace standin
