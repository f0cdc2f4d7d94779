#include <windows.h>

#include <stdexcept>
#include <vector>

#include "link/command_line.h"
#include "link/headset_command.h"
#include "link/helpers.h"

namespace vn {
namespace {

constexpr DWORD bufferChars = 32768;
constexpr char missingToolStart[] = "Cannot find ";
constexpr char missingToolEnd[] = ". Install its official Windows package and add it to PATH.";

std::wstring windowsFolder() {
    std::vector<wchar_t> buffer(bufferChars);
    UINT n = GetWindowsDirectoryW(buffer.data(), bufferChars);
    return n > 0 && n < bufferChars ? std::wstring(buffer.data(), n) : std::wstring();
}

std::wstring environment(const wchar_t* name) {
    std::vector<wchar_t> buffer(bufferChars);
    DWORD n = GetEnvironmentVariableW(name, buffer.data(), bufferChars);
    return n > 0 && n < bufferChars ? std::wstring(buffer.data(), n) : std::wstring();
}

// std::filesystem::exists follows links and throws for failures other than "not there".
bool present(const std::filesystem::path& path) { return std::filesystem::exists(path); }

std::wstring remoteElement(const std::string& command) { return toWide(remoteCommand(command)); }

std::vector<std::wstring> adbCommandLine(const std::string& command) {
    std::wstring adb;
    try {
        adb = findTool(L"adb.exe");
    } catch (...) {
        auto sdk = appDataFolder().parent_path() / L"Android" / L"Sdk" / L"platform-tools" / L"adb.exe";
        if (!present(sdk)) throw;
        adb = sdk.wstring();
    }
    return adbArguments(adb, remoteElement(command));
}

} // namespace

std::wstring systemFolder() {
    std::vector<wchar_t> buffer(bufferChars);
    UINT n = GetSystemDirectoryW(buffer.data(), bufferChars);
    return n > 0 && n < bufferChars ? std::wstring(buffer.data(), n) : std::wstring();
}

std::wstring openSshTool(const std::wstring& systemFolder, const wchar_t* name) {
    // Without the system folder the joined path would be relative: the current folder's.
    if (!systemFolder.empty()) {
        const auto system = std::filesystem::path(systemFolder) / L"OpenSSH" / name;
        if (present(system)) return system.wstring();
    }
    return findTool(name);
}

std::wstring findTool(const wchar_t* name) {
    // An explicit folder list: with none, SearchPathW would look in the current folder too.
    std::wstring list;
    for (const auto& folder : toolFolders(programFolder().wstring(), systemFolder(), windowsFolder(),
                                          environment(L"PATH"))) {
        if (!list.empty()) list += L';';
        list += folder;
    }
    std::vector<wchar_t> buffer(bufferChars);
    DWORD n = list.empty() ? 0 : SearchPathW(list.c_str(), name, nullptr, bufferChars, buffer.data(), nullptr);
    if (n == 0 || n >= bufferChars)
        throw std::runtime_error(missingToolStart + toUtf8(name) + missingToolEnd);
    return std::wstring(buffer.data(), n);
}

bool isMissingToolSentence(const std::string& text) {
    return text.starts_with(missingToolStart) && text.ends_with(missingToolEnd);
}

std::vector<std::wstring> sshCommandLine(const Settings& settings, const std::string& headsetAddress,
                                         const std::string& command) {
    SshArgumentParts parts;
    parts.client = openSshTool(systemFolder(), L"ssh.exe");
    parts.headsetAddress = toWide(headsetAddress);
    const auto appData = appDataFolder();
    parts.knownHosts = (appData / L"known_hosts").wstring();

    const auto programKey = appData / L"id_ed25519";
    if (present(programKey)) {
        parts.identities.push_back(programKey.wstring());
        // Only with the program key are the user's own keys named: naming any -i turns
        // off ssh's defaults, so they are offered explicitly after it.
        const std::wstring profile = environment(L"USERPROFILE");
        if (!profile.empty()) {
            for (const wchar_t* name : defaultIdentityNames) {
                auto candidate = std::filesystem::path(profile) / L".ssh" / name;
                if (present(candidate)) parts.identities.push_back(candidate.wstring());
            }
        }
    }
    parts.port = settings.sshPort;
    parts.user = toWide(settings.user);
    parts.host = toWide(settings.host);
    parts.remote = remoteElement(command);
    return sshArguments(parts);
}

void startAdbServer(const std::wstring& adbPath) {
    std::wstring commandLine = quoteArgument(adbPath) + L" start-server";
    STARTUPINFOW info{};
    info.cb = sizeof info;
    info.dwFlags = STARTF_USESTDHANDLES;  // no standard handles: nothing of ours stays open in the server
    PROCESS_INFORMATION created{};
    // Out of a job that holds this program too, where that job allows it.
    if (!CreateProcessW(adbPath.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | CREATE_BREAKAWAY_FROM_JOB, nullptr, nullptr, &info, &created) &&
        !CreateProcessW(adbPath.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &info, &created))
        return;
    Handle process, thread;
    process = created.hProcess;
    thread = created.hThread;
    // Only the client ends here; a server it started runs on.
    if (WaitForSingleObject(process, adbServerStartMs) != WAIT_OBJECT_0) TerminateProcess(process, 1);
}

std::vector<std::wstring> headsetCommandLine(const Settings& settings, const std::string& headsetAddress,
                                             const std::string& command) {
    return settings.usb ? adbCommandLine(command) : sshCommandLine(settings, headsetAddress, command);
}

} // namespace vn
