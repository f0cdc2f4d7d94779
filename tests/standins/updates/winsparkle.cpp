// Stand-in for WinSparkle.dll: logs every call and its arguments in order to the file
// named by VT_SPARKLE_LOG and, once initialised, plays the steps of VT_SPARKLE_SCRIPT on a
// thread of its own, as the real library runs its callbacks on its own threads.
//   VT_SPARKLE_SCRIPT  steps separated by ';': canShutdown, requestShutdown, error,
//                      install=PATH (the run-installer callback), wait=NAME (until the
//                      event Local\NAME is set)
//   VT_SPARKLE_REFUSE_KEY=1  the public key is refused
// Built three times: complete, without the error-callback setter (VT_NO_ERROR_CALLBACK)
// and without the registry-path setter (VT_MISSING_EXPORT).
#include <windows.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

// Records calls to the WinSparkle interface and drives the host's callbacks from a script. The
// callback setters store the host's function pointers in globals; win_sparkle_init then starts a
// thread running play, which calls them step by step and logs the results. Those globals have no
// lock, so the callbacks have to be set before init. win_sparkle_cleanup waits for the thread, so
// its line comes after the script's last one.
#define SPARKLE extern "C" __declspec(dllexport)

namespace {

int (*canShutdown)() = nullptr;
void (*shutdownRequest)() = nullptr;
int (*runInstaller)(const wchar_t*) = nullptr;
void (*errorCallback)() = nullptr;
// On until the host changes it; the getter returns what was last set.
int automaticChecks = 1;
std::thread script;

std::string utf8(const wchar_t* text) {
    if (!text) return "(null)";
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // The length -1 makes the count include the terminator, so abc gives n = 4 and a string of 3.
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

std::string variable(const char* name) {
    char value[4096];
    DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    return n && n < sizeof value ? std::string(value, n) : std::string();
}

// One line per call, appended and flushed at once so that the test reads it while we run.
void log(const std::string& line) {
    const std::string path = variable("VT_SPARKLE_LOG");
    if (path.empty()) return;
    if (FILE* f = std::fopen(path.c_str(), "ab")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

std::wstring wide(const std::string& text) {
    int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
    return out;
}

void play(const std::string& steps) {
    std::size_t start = 0;
    while (start < steps.size()) {
        // For wait=go;error the first pass finds the separator at 7 and moves start to 8; the
        // second finds none, takes end = 13 and moves start to 14, which ends the loop. A step
        // that matches no name is skipped without a line.
        std::size_t end = steps.find(';', start);
        if (end == std::string::npos) end = steps.size();
        const std::string step = steps.substr(start, end - start);
        start = end + 1;
        if (step == "canShutdown") {
            log("canShutdown -> " + (canShutdown ? std::to_string(canShutdown()) : std::string("(no callback)")));
        } else if (step == "requestShutdown") {
            // The callback runs first, so the line appears only once the host has returned from
            // it.
            if (shutdownRequest) shutdownRequest();
            log(shutdownRequest ? "requestShutdown" : "requestShutdown (no callback)");
        } else if (step == "error") {
            if (errorCallback) errorCallback();
            log(errorCallback ? "error" : "error (no callback)");
        } else if (step.rfind("install=", 0) == 0) {
            const std::wstring path = wide(step.substr(8));
            log("runInstaller " + step.substr(8) + " -> " +
                (runInstaller ? std::to_string(runInstaller(path.c_str())) : std::string("(no callback)")));
        } else if (step.rfind("wait=", 0) == 0) {
            const std::wstring name = L"Local\\" + wide(step.substr(5));
            // Creates the event or opens an existing one, so script and test may get there in
            // either order. Manual reset keeps it set while a handle is open. After 60 seconds the
            // script goes on regardless.
            HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
            WaitForSingleObject(event, 60000);
            CloseHandle(event);
        }
    }
    log("script done");
}

} // namespace

SPARKLE void __cdecl win_sparkle_init() {
    log("win_sparkle_init");
    // The steps are read on the caller's thread and handed over as a copy. A std::thread must not
    // be assigned or destroyed while joinable, so each init needs a cleanup before the next one
    // and before the DLL goes.
    script = std::thread(play, variable("VT_SPARKLE_SCRIPT"));
}

SPARKLE void __cdecl win_sparkle_cleanup() {
    // Not joinable when init was never called; cleanup then only logs.
    if (script.joinable()) script.join();
    log("win_sparkle_cleanup");
}

SPARKLE void __cdecl win_sparkle_set_app_details(const wchar_t* company, const wchar_t* app, const wchar_t* version) {
    log("win_sparkle_set_app_details " + utf8(company) + "|" + utf8(app) + "|" + utf8(version));
}

SPARKLE void __cdecl win_sparkle_set_appcast_url(const char* url) {
    log(std::string("win_sparkle_set_appcast_url ") + url);
}

SPARKLE int __cdecl win_sparkle_set_eddsa_public_key(const char* key) {
    log(std::string("win_sparkle_set_eddsa_public_key ") + key);
    // 0 stands for refused and 1 for accepted; the key is logged in both cases.
    return variable("VT_SPARKLE_REFUSE_KEY") == "1" ? 0 : 1;
}

SPARKLE void __cdecl win_sparkle_set_can_shutdown_callback(int (*callback)()) {
    log("win_sparkle_set_can_shutdown_callback");
    canShutdown = callback;
}

SPARKLE void __cdecl win_sparkle_set_shutdown_request_callback(void (*callback)()) {
    log("win_sparkle_set_shutdown_request_callback");
    shutdownRequest = callback;
}

SPARKLE void __cdecl win_sparkle_set_user_run_installer_callback(int (*callback)(const wchar_t*)) {
    log("win_sparkle_set_user_run_installer_callback");
    runInstaller = callback;
}

#ifndef VT_NO_ERROR_CALLBACK
// In the build that leaves this out errorCallback stays null, and an error step is logged with (no
// callback).
SPARKLE void __cdecl win_sparkle_set_error_callback(void (*callback)()) {
    log("win_sparkle_set_error_callback");
    errorCallback = callback;
}
#endif

SPARKLE void __cdecl win_sparkle_check_update_with_ui() { log("win_sparkle_check_update_with_ui"); }

SPARKLE void __cdecl win_sparkle_set_automatic_check_for_updates(int state) {
    log("win_sparkle_set_automatic_check_for_updates " + std::to_string(state));
    automaticChecks = state;
}

SPARKLE int __cdecl win_sparkle_get_automatic_check_for_updates() {
    log("win_sparkle_get_automatic_check_for_updates");
    return automaticChecks;
}

SPARKLE void __cdecl win_sparkle_set_update_check_interval(int seconds) {
    log("win_sparkle_set_update_check_interval " + std::to_string(seconds));
}

#ifndef VT_MISSING_EXPORT
SPARKLE void __cdecl win_sparkle_set_registry_path(const char* path) {
    log(std::string("win_sparkle_set_registry_path ") + path);
}
#endif

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    // Detach comes both when the DLL is freed and when the process ends, so the line alone does
    // not tell which.
    if (reason == DLL_PROCESS_DETACH) log("unloaded");
    return TRUE;
}
