#pragma once
// A launcher in a folder of its own with stand-ins beside it, started and watched as a
// user's second start or Windows would.
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "link/process.h"

namespace vt {

// A fresh folder with Vantelle.exe copied in under `launcherName`, the stand-in application
// library `nativeVariant` (none when empty) and the WinSparkle stand-in `sparkleVariant`
// (none when empty). The stand-ins record into record.txt and sparkle.txt there, and the
// environment that later children inherit says so.
struct LauncherFolder {
    LauncherFolder(const std::wstring& nativeVariant, const std::wstring& sparkleVariant = L"",
                   const std::wstring& launcherName = L"Vantelle.exe");
    std::filesystem::path path;
    std::filesystem::path launcher;
    std::filesystem::path record() const { return path / L"record.txt"; }
    std::filesystem::path sparkleLog() const { return path / L"sparkle.txt"; }
};

// A program started without waiting for it; terminated when still running at the end.
class Started {
public:
    Started(const std::filesystem::path& program, const std::vector<std::wstring>& args, WORD show = SW_SHOWNORMAL);
    ~Started();
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;
    // The exit code, or 259 (still active) when it had not ended within timeoutMs.
    DWORD wait(DWORD timeoutMs = 60000);

private:
    vn::Handle process_;
};

// The file's lines (none when it does not exist yet).
std::vector<std::string> lines(const std::filesystem::path& file);
// Waits (at most timeoutMs) until a line of the file starts with `start`; true when one did.
bool waitForLine(const std::filesystem::path& file, const std::string& start, DWORD timeoutMs = 60000);
// The lines that start with `start`.
std::vector<std::string> linesStarting(const std::filesystem::path& file, const std::string& start);

void setVariable(const wchar_t* name, const std::wstring& value);

} // namespace vt
