#pragma once
// Helpers for the tests that run under Wine.
#include <windows.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace vt {

// The message of what f throws, or "(no exception)".
std::string errorOf(auto&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no exception)";
}

// A Linux path as Wine shows it (drive Z: is the Linux root).
std::filesystem::path fromUnix(const std::string& unixPath);

// The folder named by an environment variable that CTest sets to a Linux path.
std::filesystem::path dataFolder(const char* variable = "VN_TEST_DATA");

// A new empty folder under the test's temporary folder.
std::filesystem::path freshFolder(const std::wstring& name);

// Points the user's local application data at a new empty folder for this process's
// prefix and returns the folder that vn::appDataFolder will then use (…\Vantelle). The new
// folder's name holds `name`.
std::filesystem::path redirectAppData(const std::wstring& name = L"appdata");

struct Run {
    DWORD exitCode = 0;
    std::string output;   // standard output and standard error together
};

// Starts a program of the test folder with the given arguments and waits for it.
Run runProgram(const std::wstring& program, const std::vector<std::wstring>& args, DWORD timeoutMs = 60000);

std::filesystem::path testProgramFolder();

// A key pressed and let go on the keyboard (SendInput): it goes to whichever window has
// the focus.
void pressKey(WORD key);

// The text of a dialog's non-empty static control (a message box's message).
std::wstring dialogText(HWND dialog);
std::string readAll(const std::filesystem::path& path);

// The lines of a stand-in's log, each split at its tabs.
std::vector<std::vector<std::string>> tabRecords(const std::string& text);

// Registers a stand-in DLL as the in-process server of a class in the prefix's HKLM
// (Wine ignores an HKCU registration for the shell's classes).
void registerStandinClass(const wchar_t* clsid, const std::wstring& dll);

// The stand-in sink writer's Finalize waits while this lives (VN_SINK_FINALIZE_HOLD).
class FinalizeHold {
public:
    FinalizeHold();
    ~FinalizeHold();
    FinalizeHold(const FinalizeHold&) = delete;
    FinalizeHold& operator=(const FinalizeHold&) = delete;
    bool waitEntered() const;  // a Finalize waits now; false after 20 s without one
    void release() const;

private:
    HANDLE release_ = nullptr, entered_ = nullptr;
};

} // namespace vt
