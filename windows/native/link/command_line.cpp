/*
 * Does the string work behind a headset command: argument vectors for ssh and adb, and the ordered
 * folder list for finding such tools. The remote text arrives already wrapped by remoteCommand and
 * goes last, as one element. Nothing here touches the file system, so a returned folder need not
 * exist.
 */
#include "link/command_line.h"

#include "link/quoting.h"

namespace vn {

std::string remoteCommand(const std::string& command) { return "bash -c " + shellQuote(command); }

std::vector<std::wstring> adbArguments(const std::wstring& adbPath, const std::wstring& remote) {
    return {adbPath, L"-s", L"frame", L"shell", L"-T", remote};
}

std::vector<std::wstring> sshArguments(const SshArgumentParts& p) {
    // -F NUL keeps ssh from reading its configuration files, so settings there cannot alter these
    // options. With a probe every 5 s and 3 unanswered ones allowed, a dead link ends after about
    // 15 s.
    std::vector<std::wstring> v = {
        p.client,
        L"-F", L"NUL",
        L"-T",
        L"-4",
        L"-o", L"Hostname=" + p.headsetAddress,
        L"-o", L"ConnectTimeout=10",
        L"-o", L"ConnectionAttempts=1",
        L"-o", L"ServerAliveInterval=5",
        L"-o", L"ServerAliveCountMax=3",
        L"-o", L"StrictHostKeyChecking=ask",
        // Quoted inside the element too, so that blanks survive ssh's own option parsing.
        L"-o", L"UserKnownHostsFile=" + quoteArgument(p.knownHosts),
        L"-o", L"GlobalKnownHostsFile=NUL",
        L"-o", L"ForwardAgent=no",
        L"-o", L"ClearAllForwardings=yes",
        L"-o", L"ControlMaster=no",
        L"-o", L"ControlPath=none",
        L"-o", L"NumberOfPasswordPrompts=3",
        L"-o", L"LogLevel=ERROR",
    };
    for (const auto& identity : p.identities) {
        v.push_back(L"-i");
        v.push_back(identity);
    }
    // ssh takes the first word that is not an option as the host and what follows as the command,
    // so options must stay ahead of p.host.
    v.insert(v.end(), {L"-p", std::to_wstring(p.port), L"-l", p.user, p.host, p.remote});
    return v;
}

namespace {

bool isAbsoluteFolder(const std::wstring& f) {
    auto slash = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    // "C:\tools" passes; "C:tools" fails at f[2], because it depends on the drive's current
    // folder.
    bool drive = f.size() >= 3 && ((f[0] >= L'A' && f[0] <= L'Z') || (f[0] >= L'a' && f[0] <= L'z')) &&
                 f[1] == L':' && slash(f[2]);
    bool unc = f.size() >= 3 && slash(f[0]) && slash(f[1]) && !slash(f[2]);
    return drive || unc;
}

} // namespace

std::vector<std::wstring> toolFolders(const std::wstring& programFolder, const std::wstring& systemFolder,
                                      const std::wstring& windowsFolder, const std::wstring& pathVariable) {
    std::vector<std::wstring> out;
    for (const auto* f : {&programFolder, &systemFolder, &windowsFolder})
        if (isAbsoluteFolder(*f)) out.push_back(*f);
    std::size_t start = 0;
    while (start <= pathVariable.size()) {
        std::size_t end = pathVariable.find(L';', start);
        // The last entry has no semicolon after it; start then becomes size + 1, which ends the
        // loop.
        if (end == std::wstring::npos) end = pathVariable.size();
        std::wstring entry = pathVariable.substr(start, end - start);
        // Quotes go before the absolute check, which they would fail. The size test keeps a lone
        // quote from counting as both ends.
        if (entry.size() >= 2 && entry.front() == L'"' && entry.back() == L'"') entry = entry.substr(1, entry.size() - 2);
        if (isAbsoluteFolder(entry)) out.push_back(entry);
        start = end + 1;
    }
    return out;
}

} // namespace vn
