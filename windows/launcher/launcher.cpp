// Vantelle.exe and VantelleAskPass.exe: loads the application library from the program
// folder, keeps the window to one instance and hands a second start's verb to it.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "launcher/launch_rules.h"
#include "launcher/launcher_win.h"
#include "launcher/updates.h"

namespace {

using MainFunction = int (*)(HINSTANCE, int, const UpdateHost*);
const ULONG_PTR handOverTag = 0x564E4143;  // "VNAC"

std::vector<std::wstring> arguments() {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::wstring> args(argv, argv + (argv ? argc : 0));
    LocalFree(argv);
    return args;
}

// The running window may still be starting: look for it for about five seconds.
HWND findRunningWindow() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (HWND window = FindWindowW(L"VantelleWindow", nullptr)) return window;
        Sleep(50);
    }
    return nullptr;
}

void handOver(const vn::HandOver& h) {
    HWND window = findRunningWindow();
    if (!window) return;
    if (h.allowForeground) {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        AllowSetForegroundWindow(process);
    }
    COPYDATASTRUCT data{handOverTag, static_cast<DWORD>((h.verb.size() + 1) * sizeof(wchar_t)),
                        const_cast<wchar_t*>(h.verb.c_str())};
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 3000, &answer);
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
    const std::wstring path = vn::launcherPath();
    const std::wstring folder = vn::programFolderOf(path);
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    // Loaded until the process ends; its dependencies only from its own folder and System32.
    HMODULE library = LoadLibraryExW((folder + L"Vantelle.Native.dll").c_str(), nullptr,
                                     LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!library) {
        MessageBoxW(nullptr,
                    L"Vantelle.Native.dll could not be loaded. Extract the complete package for this PC's "
                    L"architecture. On Windows N, install the Media Feature Pack from Settings > Optional features.",
                    L"Vantelle", MB_ICONERROR);
        return 1;
    }
    auto main = reinterpret_cast<MainFunction>(reinterpret_cast<void*>(GetProcAddress(library, "VantelleMain")));
    if (!main) return 1;
    if (!vn::usesSingleInstance(path, GetCommandLineW())) return main(instance, showCommand, &updateHostTable);

    vn::HandleOwner mutex(CreateMutexW(nullptr, FALSE, L"Local\\Vantelle"), &CloseHandle);
    if (!mutex) return 1;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return main(instance, showCommand, &updateHostTable);
    handOver(vn::handOverFor(arguments()));
    return 0;
}
