// The program key on this PC: creation with ssh-keygen.exe and owner-only access.
#include <windows.h>
#include <aclapi.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>

#include "link/headset_command.h"
#include "link/helpers.h"
#include "link/process.h"
#include "link/trust.h"

namespace vn {

namespace {

void createKey(const std::filesystem::path& privateKey) {
    // start throws if the tool cannot be launched. The wait comes before exitCode because a
    // running process reports 259 rather than a result; ten seconds without an end count as
    // failure.
    Process tool;
    tool.start({openSshTool(systemFolder(), L"ssh-keygen.exe"), L"-q", L"-t", L"ed25519", L"-N", L"", L"-C",
                L"Vantelle", L"-f", privateKey.wstring()});
    // A tool still running is killed with its job when `tool` goes.
    if (!tool.handle() || !tool.wait(10000) || tool.exitCode() != 0)
        throw std::runtime_error("Could not create the Vantelle SSH key.");
}

// SetEntriesInAclW allocates the list it returns and leaves freeing it with LocalFree to the
// caller; this does so on the throwing path too.
struct LocalMemory {
    HLOCAL memory = nullptr;
    ~LocalMemory() {
        if (memory) LocalFree(memory);
    }
};

// One entry: full access for the user running the program; nothing inherited.
void protectKey(const std::filesystem::path& privateKey) {
    Handle token;
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) throw std::runtime_error("Cannot inspect account permissions");
    token = raw;
    DWORD size = 0;
    // Expected to fail: it only reports the size needed. The buffer gets at least one byte, and a
    // real failure shows in the second call.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size ? size : 1);
    if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        throw std::runtime_error("Cannot inspect account SID");
    // The SID this structure points to lies inside buffer, so buffer must live until the access
    // list is built.
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());

    EXPLICIT_ACCESSW entry{};
    entry.grfAccessPermissions = FILE_ALL_ACCESS;
    entry.grfAccessMode = SET_ACCESS;
    entry.grfInheritance = NO_INHERITANCE;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_USER;
    // With TRUSTEE_IS_SID this field carries a SID pointer despite its string type, hence the
    // cast.
    entry.Trustee.ptstrName = static_cast<LPWSTR>(user->User.Sid);
    PACL acl = nullptr;
    // No old list is passed in, so the new one holds this single entry.
    if (SetEntriesInAclW(1, &entry, nullptr, &acl) != ERROR_SUCCESS) throw std::runtime_error("Cannot protect SSH identity");
    LocalMemory owned{acl};
    std::wstring path = privateKey.wstring();
    // The PROTECTED flag stops entries from being inherited from the folder; without it they would
    // apply beside the one set here. Owner and group stay unchanged.
    if (SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, acl, nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("Cannot protect SSH identity permissions");
}

} // namespace

// Safe to repeat: an existing key pair is reused, and the script adds nothing when the key is
// already listed. Access to the private key is limited before the headset is contacted, and if
// that contact fails the pair stays on disk for the next attempt.
void trustThisPc(const Settings& settings, const std::string& headsetAddress) {
    if (settings.usb) throw std::runtime_error("Machine trust is for SSH connections.");
    const auto privateKey = appDataFolder() / L"id_ed25519";
    if (!std::filesystem::exists(privateKey)) createKey(privateKey);
    // INVALID_FILE_ATTRIBUTES (a missing file) has this bit set as well.
    if (GetFileAttributesW(privateKey.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT)
        throw std::runtime_error("SSH identity must be a regular file.");
    protectKey(privateKey);

    auto publicKey = privateKey;
    // += extends the file name to id_ed25519.pub, where ssh-keygen puts the public half; /= would
    // add a path component.
    publicKey += L".pub";
    const std::string key = ed25519PublicKey(readFile(publicKey));
    runHeadsetCommand(settings, headsetAddress, trustScript(key), {}, headsetCommandLimitMs);
}

} // namespace vn
