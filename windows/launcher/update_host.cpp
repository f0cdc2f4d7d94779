// The bridge to WinSparkle.dll, loaded at run time from the program folder. Every library
// function is looked up by name when it is called; the library's callbacks run on its own
// threads and reach the window only by SendMessageTimeoutW and PostMessageW.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>

#include "publisher_signature.h"
#include "launcher/launch_rules.h"
#include "launcher/launcher_win.h"
#include "launcher/updates.h"
#include "vantelle_version.h"

namespace {

const UINT canUpdateMessage = WM_APP + 20;
const UINT updateFailedMessage = WM_APP + 21;

// Set by the build (CMake cache values checked at configure time). The company name is
// the publisher name that the installer's signature must carry.
const wchar_t* const publisherName = L"" VN_PUBLISHER_NAME;
const char* const eddsaPublicKey = VN_UPDATE_EDDSA_KEY;
const char* const feedAddress = VN_UPDATE_FEED;
const char* const registryPath = "Software\\Kestrand\\Vantelle\\WinSparkle-ARM64";
const int checkIntervalSeconds = 86400;

// Every function attach needs; missing one, the library is not used at all.
const char* const requiredFunctions[] = {
    "win_sparkle_init",
    "win_sparkle_cleanup",
    "win_sparkle_set_app_details",
    "win_sparkle_set_appcast_url",
    "win_sparkle_set_eddsa_public_key",
    "win_sparkle_set_can_shutdown_callback",
    "win_sparkle_set_shutdown_request_callback",
    "win_sparkle_set_user_run_installer_callback",
    "win_sparkle_check_update_with_ui",
    "win_sparkle_set_automatic_check_for_updates",
    "win_sparkle_get_automatic_check_for_updates",
    "win_sparkle_set_update_check_interval",
    "win_sparkle_set_registry_path",
};

using CanShutdownCallback = int(__cdecl*)();
using VoidCallback = void(__cdecl*)();
using RunInstallerCallback = int(__cdecl*)(const wchar_t*);

// Written by the window thread only; the callbacks read updateWindow.
HMODULE updateLibrary = nullptr;
HWND updateWindow = nullptr;
bool updateAttached = false;

template <class Function>
Function sparkle(const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(updateLibrary, name)));
}

int __cdecl canShutdown() {
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(updateWindow, canUpdateMessage, 0, 0, SMTO_BLOCK | SMTO_ABORTIFHUNG, 5000, &answer)) {
        // The window may still take the request it did not answer in time and refuse every
        // command from then on; a posted message is handled after it and lifts that again.
        PostMessageW(updateWindow, updateFailedMessage, 0, 0);
        return 0;
    }
    return answer != 0 ? 1 : 0;
}

void __cdecl requestShutdown() { PostMessageW(updateWindow, WM_CLOSE, 0, 0); }

void __cdecl updateFailed() { PostMessageW(updateWindow, updateFailedMessage, 0, 0); }

int __cdecl runInstaller(const wchar_t* path) { return runCheckedInstaller(path, verifyPublisherSignature); }

bool attach(HWND window) {
    updateWindow = window;
    const std::wstring file = vn::programFolderOf(vn::launcherPath()) + L"WinSparkle.dll";
    updateLibrary = LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!updateLibrary) return false;
    bool complete = true;
    for (const char* name : requiredFunctions) complete = complete && GetProcAddress(updateLibrary, name);
    if (!complete || !sparkle<int(__cdecl*)(const char*)>("win_sparkle_set_eddsa_public_key")(eddsaPublicKey)) {
        FreeLibrary(updateLibrary);
        updateLibrary = nullptr;
        return false;
    }
    sparkle<void(__cdecl*)(const wchar_t*, const wchar_t*, const wchar_t*)>("win_sparkle_set_app_details")(
        publisherName, L"Vantelle", L"" VN_VERSION);
    sparkle<void(__cdecl*)(const char*)>("win_sparkle_set_registry_path")(registryPath);
    sparkle<void(__cdecl*)(const char*)>("win_sparkle_set_appcast_url")(feedAddress);
    sparkle<void(__cdecl*)(int)>("win_sparkle_set_update_check_interval")(checkIntervalSeconds);
    sparkle<void(__cdecl*)(CanShutdownCallback)>("win_sparkle_set_can_shutdown_callback")(canShutdown);
    sparkle<void(__cdecl*)(VoidCallback)>("win_sparkle_set_shutdown_request_callback")(requestShutdown);
    sparkle<void(__cdecl*)(RunInstallerCallback)>("win_sparkle_set_user_run_installer_callback")(runInstaller);
    if (auto setErrorCallback = sparkle<void(__cdecl*)(VoidCallback)>("win_sparkle_set_error_callback"))
        setErrorCallback(updateFailed);
    sparkle<void(__cdecl*)()>("win_sparkle_init")();
    updateAttached = true;
    return true;
}

void checkNow() {
    if (updateAttached) sparkle<void(__cdecl*)()>("win_sparkle_check_update_with_ui")();
}

void setAutomatic(bool enabled) {
    if (updateAttached) sparkle<void(__cdecl*)(int)>("win_sparkle_set_automatic_check_for_updates")(enabled ? 1 : 0);
}

bool automatic() {
    return updateAttached && sparkle<int(__cdecl*)()>("win_sparkle_get_automatic_check_for_updates")() != 0;
}

void detach() {
    if (updateAttached) sparkle<void(__cdecl*)()>("win_sparkle_cleanup")();
    updateAttached = false;
    if (updateLibrary) FreeLibrary(updateLibrary);
    updateLibrary = nullptr;
    updateWindow = nullptr;
}

// ShellExecuteExW wants COM on its thread; the library's thread may have none yet.
struct ComForThisThread {
    ComForThisThread() : ok(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
    ~ComForThisThread() {
        if (ok) CoUninitialize();
    }
    ComForThisThread(const ComForThisThread&) = delete;
    ComForThisThread& operator=(const ComForThisThread&) = delete;
    bool ok;
};

bool startInstaller(const wchar_t* path, bool (*check)(const std::wstring&)) {
    if (!path) return false;
    // Shared for reading only: nobody can replace, rename or delete the file while it is
    // checked and started, so what starts is what was checked.
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    vn::HandleOwner hold(file, &CloseHandle);
    if (!check(path)) return false;
    ComForThisThread com;
    SHELLEXECUTEINFOW run{};
    run.cbSize = sizeof run;
    // Synchronous, so that the new process has opened the file before the hold ends.
    run.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    run.lpFile = path;
    run.lpParameters = L"/SILENT /SP- /NOICONS /NORESTART";
    run.nShow = SW_SHOWDEFAULT;
    return ShellExecuteExW(&run) != FALSE;
}

} // namespace

const UpdateHost updateHostTable{attach, checkNow, setAutomatic, automatic, detach};

int runCheckedInstaller(const wchar_t* path, bool (*check)(const std::wstring&)) {
    if (startInstaller(path, check)) return 1;
    PostMessageW(updateWindow, updateFailedMessage, 0, 0);
    return -1;
}
