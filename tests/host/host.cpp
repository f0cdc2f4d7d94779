// Test host: loads the application library from its own folder by full path and calls
// VantelleMain, as the launcher does, but without its rules.
#include <windows.h>

#include <string>

struct UpdateHost;
using MainFunction = int (*)(HINSTANCE, int, const UpdateHost*);

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
    wchar_t path[32768];
    DWORD n = GetModuleFileNameW(nullptr, path, 32768);
    std::wstring folder(path, n);
    folder.resize(folder.find_last_of(L'\\') + 1);
    HMODULE library = LoadLibraryExW((folder + L"Vantelle.Native.dll").c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!library) return 90;
    auto main = reinterpret_cast<MainFunction>(reinterpret_cast<void*>(GetProcAddress(library, "VantelleMain")));
    if (!main) return 91;
    return main(instance, showCommand, nullptr);
}
