/*
 * Shared helpers for the tests: paths and fresh folders, registry redirection, log reading, child
 * processes and keyboard input. Most setup failures throw std::runtime_error, so a test stops at
 * the cause. The registry changes outlast the call that makes them, and nothing here restores
 * them.
 */
#include "support/test_support.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "link/helpers.h"

namespace vt {

// For example, "/home/a" becomes "Z:\home\a".
std::filesystem::path fromUnix(const std::string& unixPath) {
    std::wstring p = L"Z:" + vn::toWide(unixPath);
    for (auto& c : p)
        if (c == L'/') c = L'\\';
    return p;
}

std::filesystem::path dataFolder(const char* variable) {
    const char* value = std::getenv(variable);
    if (!value) throw std::runtime_error(std::string(variable) + " is not set");
    return fromUnix(value);
}

std::filesystem::path freshFolder(const std::wstring& name) {
    // The new GUID gives each call its own folder, even for the same name.
    std::filesystem::path p = std::filesystem::temp_directory_path() / (L"vt-" + name + L"-" + vn::toWide(vn::newGuid()));
    std::filesystem::create_directories(p);
    return p;
}

std::filesystem::path redirectAppData(const std::wstring& name) {
    std::filesystem::path root = freshFolder(name);
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                        0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("cannot open User Shell Folders");
    std::wstring value = root.wstring();
    RegSetValueExW(key, L"Local AppData", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    // Only the parent exists at this point; the returned folder itself is not created here.
    return root / L"Vantelle";
}

std::filesystem::path testProgramFolder() { return vn::programFolder(); }

std::wstring dialogText(HWND dialog) {
    std::wstring found;
    // The lambda captures nothing, since it has to convert to a plain callback, so the result
    // travels through the LPARAM. Returning TRUE continues the search, so the last matching
    // control wins.
    EnumChildWindows(
        dialog,
        [](HWND child, LPARAM out) -> BOOL {
            wchar_t cls[32] = {}, text[512] = {};
            GetClassNameW(child, cls, 32);
            GetWindowTextW(child, text, 512);
            if (std::wstring(cls) == L"Static" && text[0]) *reinterpret_cast<std::wstring*>(out) = text;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// A file that cannot be opened reads as empty, so a log nobody has written yet means no calls.
// Binary mode keeps line endings as they are.
std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::vector<std::string>> tabRecords(const std::string& text) {
    std::vector<std::vector<std::string>> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::size_t at = 0;
        for (;;) {
            const std::size_t tab = line.find('\t', at);
            // Without another tab, tab - at is still larger than what remains, so substr runs to
            // the end of the line. "a", two tabs and "b" give three fields, the middle one empty.
            // Escapes are left as they are.
            fields.push_back(line.substr(at, tab - at));
            if (tab == std::string::npos) break;
            at = tab + 1;
        }
        out.push_back(fields);
    }
    return out;
}

void registerStandinClass(const wchar_t* clsid, const std::wstring& dll) {
    const std::wstring key = std::wstring(L"Software\\Classes\\CLSID\\") + clsid + L"\\InprocServer32";
    const wchar_t* model = L"Apartment";
    // RegSetKeyValueW creates missing keys, and a null value name sets the key's default value,
    // which holds the DLL's path. Sizes are in bytes and include the terminator.
    if (RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), nullptr, REG_SZ, dll.c_str(),
                        static_cast<DWORD>((dll.size() + 1) * sizeof(wchar_t))) != ERROR_SUCCESS ||
        RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"ThreadingModel", REG_SZ, model,
                        static_cast<DWORD>((wcslen(model) + 1) * sizeof(wchar_t))) != ERROR_SUCCESS)
        throw std::runtime_error("cannot register a stand-in class");
}

Run runProgram(const std::wstring& program, const std::vector<std::wstring>& args, DWORD timeoutMs) {
    std::wstring path = (testProgramFolder() / program).wstring();
    std::wstring line = vn::quoteArgument(path);
    for (const auto& a : args) line += L" " + vn::quoteArgument(a);

    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) throw std::runtime_error("CreatePipe failed");
    // The child must inherit the write end only; the read end stays with this process.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may modify the command line, hence the writable buffer.
    if (!CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                        &pi)) {
        CloseHandle(readEnd);
        CloseHandle(writeEnd);
        throw std::runtime_error("cannot start " + vn::toUtf8(path));
    }
    // While this process holds a write end, the pipe never reports its end and the read loop below
    // would not finish.
    CloseHandle(writeEnd);
    CloseHandle(pi.hThread);
    Run run;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) run.output.append(buffer, got);
    CloseHandle(readEnd);
    // A program still running after timeoutMs is ended with code 99.
    if (WaitForSingleObject(pi.hProcess, timeoutMs) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 99);
    GetExitCodeProcess(pi.hProcess, &run.exitCode);
    CloseHandle(pi.hProcess);
    return run;
}

FinalizeHold::FinalizeHold() {
    // The process id keeps the event names of test programs running side by side apart.
    const std::wstring name = L"vt-finalize-" + std::to_wstring(GetCurrentProcessId());
    // Both events are manual-reset and start unsignaled. Once set they stay set, so after
    // release() later waits pass too, and waitEntered() keeps returning true.
    release_ = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    entered_ = CreateEventW(nullptr, TRUE, FALSE, (name + L"-entered").c_str());
    SetEnvironmentVariableW(L"VN_SINK_FINALIZE_HOLD", name.c_str());
}

FinalizeHold::~FinalizeHold() {
    // The variable goes first so that no new hold is requested, then the event lets a waiting
    // Finalize continue before the handles close.
    SetEnvironmentVariableW(L"VN_SINK_FINALIZE_HOLD", nullptr);
    SetEvent(release_);
    CloseHandle(release_);
    CloseHandle(entered_);
}

bool FinalizeHold::waitEntered() const { return WaitForSingleObject(entered_, 20000) == WAIT_OBJECT_0; }
void FinalizeHold::release() const { SetEvent(release_); }

void pressKey(WORD key) {
    INPUT in[2] = {};
    for (INPUT& i : in) {
        i.type = INPUT_KEYBOARD;
        i.ki.wVk = key;
    }
    // Both entries carry the same key and only the second is marked as a release. Sending them in
    // one call keeps other input from coming between.
    in[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, in, sizeof(INPUT));
}

} // namespace vt
