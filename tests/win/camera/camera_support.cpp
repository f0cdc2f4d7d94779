#include "camera/camera_support.h"

#include <cstring>
#include <stdexcept>

#include "link/helpers.h"
#include "support/test_support.h"

namespace vt {
namespace {

const wchar_t* registration = L"Software\\Classes\\CLSID\\{BA973720-F5A4-4A28-BA72-0475957E8F10}\\InprocServer32";
constexpr DWORD mailboxBytes = 3686416;

std::filesystem::path systemFile() {
    wchar_t folder[MAX_PATH];
    GetSystemDirectoryW(folder, MAX_PATH);
    return std::filesystem::path(folder) / L"mfsensorgroup.dll";
}

// The static makes the folder and sets the variable on the first call only, so one log serves all
// tests of the process.
std::filesystem::path recordFile() {
    static const std::filesystem::path path = [] {
        std::filesystem::path p = freshFolder(L"camera-record") / L"calls.txt";
        SetEnvironmentVariableW(L"VN_STANDIN_CAMERA_LOG", p.c_str());
        return p;
    }();
    return path;
}

} // namespace

ScopedVariable::ScopedVariable(const wchar_t* name, const std::wstring& value) : name(name) {
    SetEnvironmentVariableW(name, value.empty() ? nullptr : value.c_str());
}
// Removes the variable whatever it held before the constructor ran; an earlier value is not put
// back.
ScopedVariable::~ScopedVariable() { SetEnvironmentVariableW(name.c_str(), nullptr); }

void installSensorGroup() {
    // A copy that an earlier call left in this test's own prefix is replaced.
    DeleteFileW(systemFile().c_str());
    if (!CopyFileW((testProgramFolder() / L"system32" / L"mfsensorgroup.dll").c_str(), systemFile().c_str(), FALSE))
        throw std::runtime_error("cannot put the stand-in mfsensorgroup.dll into System32");
    recordFile();
}

void removeSensorGroup() { DeleteFileW(systemFile().c_str()); }

void clearRecord() { std::filesystem::remove(recordFile()); }

std::vector<std::string> recorded() {
    std::vector<std::string> lines;
    std::string text = readAll(recordFile());
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        // A last line without a newline still counts. With a closing newline, at ends up equal to
        // the size, so no empty line is added.
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

bool wasRecorded(const std::string& line) {
    for (const auto& l : recorded())
        if (l == line) return true;
    return false;
}

std::filesystem::path recordedMailbox() {
    const std::string prefix = "SetString {64D784CC-49D0-4F95-81EB-34952D1C2A01} ";
    std::filesystem::path found;
    // There is no break, so the last matching line wins and the latest mailbox is returned.
    for (const auto& l : recorded())
        if (l.rfind(prefix, 0) == 0) found = vn::toWide(l.substr(prefix.size()));
    return found;
}

void registerSource(const std::filesystem::path& file, const wchar_t* threadingModel) {
    // Deleting the key first keeps a ThreadingModel value of an earlier call from surviving a call
    // with null.
    unregisterSource();
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, registration, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("cannot create the source registration");
    const std::wstring value = file.wstring();
    // The size is in bytes and includes the closing null: a path of 10 characters gives (10 + 1) *
    // 2 = 22.
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), DWORD((value.size() + 1) * 2));
    if (threadingModel)
        RegSetValueExW(key, L"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(threadingModel),
                       DWORD((wcslen(threadingModel) + 1) * 2));
    RegCloseKey(key);
}

void unregisterSource() { RegDeleteKeyExW(HKEY_LOCAL_MACHINE, registration, KEY_WOW64_64KEY, 0); }

std::filesystem::path shippedSource() { return testProgramFolder() / L"Vantelle.Camera.dll"; }

void useSetup(const wchar_t* variant) {
    const std::filesystem::path target = testProgramFolder() / L"Vantelle.CameraSetup.exe";
    // copy_file refuses to overwrite, so the old program has to go first.
    std::filesystem::remove(target);
    if (variant)
        std::filesystem::copy_file(dataFolder("VN_CAMERA_DATA") / L"setups" / (std::wstring(variant) + L".exe"), target);
}

std::vector<std::filesystem::path> mailboxesIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::wstring name = entry.path().filename().wstring();
        if (name.rfind(L"camera-", 0) == 0 && entry.path().extension() == L".frames") found.push_back(entry.path());
    }
    return found;
}

MailboxReader::MailboxReader(const std::filesystem::path& path) {
    // The writer holds the file open for writing and with delete-on-close, so this open has to
    // share both write and delete.
    file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    // Fails for a file shorter than mailboxBytes; view then stays null and open() is false.
    if (mapping) view = static_cast<const std::uint8_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, mailboxBytes));
}

MailboxReader::~MailboxReader() {
    if (view) UnmapViewOfFile(view);
    if (mapping) CloseHandle(mapping);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

std::uint64_t MailboxReader::tick() const {
    std::uint64_t t;
    std::memcpy(&t, view, 8);
    return t;
}

bool MailboxReader::allZero() const {
    for (DWORD i = 0; i < mailboxBytes; ++i)
        if (view[i]) return false;
    return true;
}

// Without the exclusive flag the lock is a shared one. Returns false at once, without waiting,
// while a writer holds the exclusive lock.
bool MailboxReader::lockShared() {
    OVERLAPPED at{};
    return LockFileEx(file, LOCKFILE_FAIL_IMMEDIATELY, 0, mailboxBytes, 0, &at) != FALSE;
}

void MailboxReader::unlock() {
    OVERLAPPED at{};
    UnlockFileEx(file, 0, mailboxBytes, 0, &at);
}

} // namespace vt
