// Stand-in for Vantelle.Native.dll, for the launcher's tests: VantelleMain records how it
// was called and then acts as VT_NATIVE_MODE says. Lines go to the file VT_RECORD.
//   (unset)   return 7 at once
//   window    a window of class "VantelleWindow" that records the hand-over and update
//             messages; it attaches the update host when VT_ATTACH=1 and answers
//             WM_APP + 20 with VT_CAN_UPDATE: 1, 0, or "slow" (1 after six seconds)
//   hung      the same window, never served after it is created
//   starting  no window at all, as an instance that is still starting
//   late      the window, but only after two seconds
// Built a second time without its export (VT_NO_EXPORT).
#include <windows.h>

#include <cstdio>
#include <string>

#include "launcher/update_host.h"


namespace {

std::string variable(const char* name) {
    char value[4096];
    DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    return n && n < sizeof value ? std::string(value, n) : std::string();
}

std::string utf8(const std::wstring& text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

void record(const std::string& line) {
    const std::string path = variable("VT_RECORD");
    if (path.empty()) return;
    if (FILE* f = std::fopen(path.c_str(), "ab")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COPYDATA: {
        auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        std::wstring verb(static_cast<const wchar_t*>(data->lpData), data->cbData / sizeof(wchar_t));
        const bool terminated = !verb.empty() && verb.back() == L'\0';
        if (terminated) verb.pop_back();
        char head[96];
        std::snprintf(head, sizeof head, "copydata tag=%llx bytes=%lu terminated=%d verb=",
                      static_cast<unsigned long long>(data->dwData), static_cast<unsigned long>(data->cbData),
                      terminated ? 1 : 0);
        record(head + utf8(verb));
        return TRUE;
    }
    case WM_APP + 20: {
        const std::string answer = variable("VT_CAN_UPDATE");
        if (answer == "slow") Sleep(6000);
        record("can-update answered " + std::string(answer == "0" ? "0" : "1"));
        return answer == "0" ? 0 : 1;
    }
    case WM_APP + 21:
        record("update-failed");
        return 0;
    case WM_CLOSE:
        record("close");
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

[[maybe_unused]] HWND createWindow(HINSTANCE instance) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = windowProc;
    wc.hInstance = instance;
    wc.lpszClassName = L"VantelleWindow";
    RegisterClassExW(&wc);
    return CreateWindowExW(0, L"VantelleWindow", L"Vantelle", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                           instance, nullptr);
}

} // namespace

#ifndef VT_NO_EXPORT
extern "C" __declspec(dllexport) int VantelleMain(HINSTANCE instance, int showCommand, const UpdateHost* updates) {
    record("VantelleMain show=" + std::to_string(showCommand) + " table=" + (updates ? "1" : "0") +
           " line=" + utf8(GetCommandLineW()));
    const std::string mode = variable("VT_NATIVE_MODE");
    if (mode == "starting") Sleep(INFINITE);
    if (mode == "late") Sleep(2000);
    if (mode != "window" && mode != "hung" && mode != "late") return 7;
    HWND window = createWindow(instance);
    record(window ? "window" : "no window");
    if (mode == "hung") Sleep(INFINITE);
    if (variable("VT_ATTACH") == "1") {
        record(std::string("attach ") + (updates->attach(window) ? "1" : "0"));
        record(std::string("automatic ") + (updates->automatic() ? "1" : "0"));
        updates->setAutomatic(false);
        updates->checkNow();
    }
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    updates->detach();
    updates->detach();
    record("detached");
    return 0;
}
#endif

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
