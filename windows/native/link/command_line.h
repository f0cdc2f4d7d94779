#pragma once
// The argument vectors of ssh.exe and adb.exe, and the folders a console tool is searched
// in, from parts already found. No Windows header: the Windows side finds the parts.
#include <string>
#include <vector>

namespace vn {

// "bash -c " and the command quoted for bash: the last element of every headset command
// line. The headset's login shell (or adb's shell service) hands bash the command unchanged.
std::string remoteCommand(const std::string& command);

// The names looked up in the profile's .ssh folder, in this order, once the program key exists.
inline constexpr const wchar_t* defaultIdentityNames[] = {L"id_rsa", L"id_ecdsa", L"id_ecdsa_sk", L"id_ed25519",
                                                          L"id_ed25519_sk"};

// adb.exe -s frame shell -T REMOTE
std::vector<std::wstring> adbArguments(const std::wstring& adbPath, const std::wstring& remote);

struct SshArgumentParts {
    std::wstring client;                   // ssh.exe's full path
    std::wstring headsetAddress;           // dotted IPv4, for the Hostname option
    std::wstring knownHosts;               // the program's known_hosts file
    std::vector<std::wstring> identities;  // full paths, each given with -i, in order
    int port = 22;
    std::wstring user;
    std::wstring host;                     // the configured name or address
    std::wstring remote;                   // remoteCommand(...), widened
};

// The fixed head of 33 elements, a "-i" pair per identity, then -p PORT -l USER HOST REMOTE.
std::vector<std::wstring> sshArguments(const SshArgumentParts& parts);

// Where a console tool may come from, in order: the program folder, the system and Windows
// folders, then the entries of PATH that are absolute (drive and root, or UNC), with
// surrounding quotes removed. The current folder and relative entries are never searched,
// so a planted adb.exe in the working folder cannot run.
std::vector<std::wstring> toolFolders(const std::wstring& programFolder, const std::wstring& systemFolder,
                                      const std::wstring& windowsFolder, const std::wstring& pathVariable);

} // namespace vn
