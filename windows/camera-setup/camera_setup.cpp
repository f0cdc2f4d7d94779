// Vantelle.CameraSetup: started elevated by the application to register the camera's
// media source. It checks the library beside it by its publisher signature, copies it
// into a new folder under Program Files, checks the copy and registers it in the 64-bit
// registry view. Its exit code is its only output.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <filesystem>
#include <string>
#include <vector>

#include "publisher_signature.h"

namespace {

enum Exit : int {
    installed = 0,
    sourceNotOpened = 2,
    sourceNotSigned = 3,
    noProgramFiles = 4,
    reparsePointOrNoGuid = 5,
    copyFailed = 6,
    copyNotSigned = 7,
    keyFailed = 8,
    valueFailed = 9,
    exception = 10,
};

constexpr wchar_t serverKey[] = L"Software\\Classes\\CLSID\\{BA973720-F5A4-4A28-BA72-0475957E8F10}\\InprocServer32";

class SourceHandle {
public:
    explicit SourceHandle(HANDLE h) : h_(h) {}
    ~SourceHandle() { close(); }
    SourceHandle(const SourceHandle&) = delete;
    SourceHandle& operator=(const SourceHandle&) = delete;
    bool open() const { return h_ != INVALID_HANDLE_VALUE; }
    void close() {
        if (open()) CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE h_;
};

bool writeString(HKEY key, const wchar_t* name, const std::wstring& value) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          DWORD((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

int install() {
    std::vector<wchar_t> self(32768, L'\0');
    GetModuleFileNameW(nullptr, self.data(), DWORD(self.size()));
    const std::filesystem::path source = std::filesystem::path(self.data()).parent_path() / L"Vantelle.Camera.dll";

    // Held open, readable by others only, until the copy is made: nobody can change,
    // replace or delete the file between the check and the copy.
    SourceHandle held(CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!held.open()) return sourceNotOpened;
    if (!verifyPublisherSignature(source.wstring())) return sourceNotSigned;

    PWSTR programFiles = nullptr;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_ProgramFiles, 0, nullptr, &programFiles))) return noProgramFiles;
    std::filesystem::path base;
    try {
        base = std::filesystem::path(programFiles) / L"Kestrand" / L"Vantelle Camera";
    } catch (...) {
        CoTaskMemFree(programFiles);
        throw;
    }
    CoTaskMemFree(programFiles);

    // A junction, mount point or link on the way would send the copy elsewhere.
    for (std::filesystem::path folder = base; folder.has_relative_path(); folder = folder.parent_path()) {
        DWORD attributes = GetFileAttributesW(folder.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return reparsePointOrNoGuid;
    }

    GUID id{};
    if (FAILED(CoCreateGuid(&id))) return reparsePointOrNoGuid;
    wchar_t name[40] = {};
    StringFromGUID2(id, name, 40);
    const std::filesystem::path folder = base / name;
    std::filesystem::create_directories(folder);
    const std::filesystem::path copy = folder / L"Vantelle.Camera.dll";
    if (!CopyFileW(source.c_str(), copy.c_str(), FALSE)) return copyFailed;
    held.close();
    if (!verifyPublisherSignature(copy.wstring())) return copyNotSigned;

    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, serverKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE | KEY_WOW64_64KEY,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return keyFailed;
    bool written = writeString(key, nullptr, copy.wstring()) && writeString(key, L"ThreadingModel", L"Both");
    RegCloseKey(key);
    return written ? installed : valueFailed;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // Libraries loaded from here on come from System32 only; those of the check are
    // loaded that way too, never imported.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    try {
        return install();
    } catch (...) {
        return exception;
    }
}
