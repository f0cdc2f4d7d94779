// Stand-in Vantelle.CameraSetup.exe: records that it ran and ends with the exit code the
// tests chose (VN_STANDIN_SETUP_EXIT, default 0). With VN_STANDIN_SETUP_REGISTER=1 and
// exit 0 it registers the Vantelle.Camera.dll beside it as the real installer would; with
// VN_STANDIN_SETUP_WAIT it first waits (at most a minute) for that named event.
#include <windows.h>

#include <string>

#include "record.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    standin::record("Setup");
    standin::waitForGate(L"VN_STANDIN_SETUP_WAIT");
    const std::wstring exit = standin::environment(L"VN_STANDIN_SETUP_EXIT");
    const int code = exit.empty() ? 0 : _wtoi(exit.c_str());
    if (code == 0 && standin::environment(L"VN_STANDIN_SETUP_REGISTER") == L"1") {
        wchar_t self[32768] = {};
        DWORD n = GetModuleFileNameW(nullptr, self, 32768);
        std::wstring library(self, n);
        library = library.substr(0, library.find_last_of(L'\\') + 1) + L"Vantelle.Camera.dll";
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                            L"Software\\Classes\\CLSID\\{BA973720-F5A4-4A28-BA72-0475957E8F10}\\InprocServer32", 0,
                            nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key, nullptr) != ERROR_SUCCESS)
            return 8;
        RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(library.c_str()),
                       DWORD((library.size() + 1) * 2));
        RegSetValueExW(key, L"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"Both"), 10);
        RegCloseKey(key);
    }
    return code;
}
