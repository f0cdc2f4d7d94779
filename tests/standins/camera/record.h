#pragma once
// What the camera stand-ins share with the tests: a record of the calls made to them and
// the call they are told to fail, both through the environment (so child processes such
// as the test host inherit them).
//   VN_STANDIN_CAMERA_LOG   file that receives one UTF-8 line per call
//   VN_STANDIN_CAMERA_FAIL  name of the one call to fail with E_ACCESSDENIED
//   VN_STANDIN_CAMERA_WAIT  named event that the camera's Start waits for, when set
#include <windows.h>
#include <objbase.h>

#include <string>

namespace standin {

inline std::wstring environment(const wchar_t* name) {
    wchar_t buffer[4096];
    DWORD n = GetEnvironmentVariableW(name, buffer, 4096);
    return n > 0 && n < 4096 ? std::wstring(buffer, n) : std::wstring();
}

inline std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

inline void record(const std::string& line) {
    const std::wstring path = environment(L"VN_STANDIN_CAMERA_LOG");
    if (path.empty()) return;
    HANDLE f = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(f, text.data(), DWORD(text.size()), &written, nullptr);
    CloseHandle(f);
}

// The call's result: E_ACCESSDENIED when the tests asked this call to fail, else ok.
inline HRESULT outcome(const wchar_t* call, HRESULT ok = S_OK) {
    return environment(L"VN_STANDIN_CAMERA_FAIL") == call ? E_ACCESSDENIED : ok;
}

// Waits, at most a minute, for the named event that the variable names, when it is set:
// the tests hold a stand-in inside a call while they act.
inline void waitForGate(const wchar_t* variable) {
    const std::wstring name = environment(variable);
    if (name.empty()) return;
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    if (!go) return;
    WaitForSingleObject(go, 60000);
    CloseHandle(go);
}

inline std::string guidText(REFGUID g) {
    wchar_t text[40] = {};
    StringFromGUID2(g, text, 40);
    return utf8(text);
}

} // namespace standin
