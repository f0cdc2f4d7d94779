#include "launcher/launcher_support.h"

#include <fstream>
#include <stdexcept>

#include "link/helpers.h"
#include "support/test_support.h"

namespace vt {

LauncherFolder::LauncherFolder(const std::wstring& nativeVariant, const std::wstring& sparkleVariant,
                               const std::wstring& launcherName) {
    namespace fs = std::filesystem;
    path = freshFolder(L"launcher");
    launcher = path / launcherName;
    const fs::path bin = testProgramFolder();
    fs::copy_file(bin / L"Vantelle.exe", launcher);
    if (!nativeVariant.empty())
        fs::copy_file(bin / L"standins" / L"native" / nativeVariant / L"Vantelle.Native.dll", path / L"Vantelle.Native.dll");
    if (!sparkleVariant.empty())
        fs::copy_file(bin / L"standins" / L"winsparkle" / sparkleVariant / L"WinSparkle.dll", path / L"WinSparkle.dll");
    setVariable(L"VT_RECORD", record().wstring());
    setVariable(L"VT_SPARKLE_LOG", sparkleLog().wstring());
}

void setVariable(const wchar_t* name, const std::wstring& value) {
    // A null value removes the variable, so an empty string here means that later children do not
    // see it at all.
    SetEnvironmentVariableW(name, value.empty() ? nullptr : value.c_str());
}

Started::Started(const std::filesystem::path& program, const std::vector<std::wstring>& args, WORD show) {
    std::wstring line = vn::quoteArgument(program.wstring());
    for (const auto& a : args) line += L" " + vn::quoteArgument(a);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = show;
    PROCESS_INFORMATION pi{};
    // The null environment argument makes the child inherit this process's variables as they stand
    // now. CreateProcessW may write to the command line, hence data() on a local string.
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        throw std::runtime_error("cannot start " + vn::toUtf8(program.wstring()));
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
}

Started::~Started() {
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_, 99);
        // TerminateProcess returns before the process is gone, so this waits up to 30 seconds for
        // the actual end.
        WaitForSingleObject(process_, 30000);
    }
}

DWORD Started::wait(DWORD timeoutMs) {
    WaitForSingleObject(process_, timeoutMs);
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return code;
}

std::vector<std::string> lines(const std::filesystem::path& file) {
    std::vector<std::string> out;
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::vector<std::string> linesStarting(const std::filesystem::path& file, const std::string& start) {
    std::vector<std::string> out;
    for (auto& line : lines(file))
        if (line.rfind(start, 0) == 0) out.push_back(line);
    return out;
}

bool waitForLine(const std::filesystem::path& file, const std::string& start, DWORD timeoutMs) {
    // The file is checked before the limit: with timeoutMs 100 it is read at 0, 50 and 100.
    for (DWORD waited = 0;; waited += 50) {
        if (!linesStarting(file, start).empty()) return true;
        if (waited >= timeoutMs) return false;
        Sleep(50);
    }
}

} // namespace vt
