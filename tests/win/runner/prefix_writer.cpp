// Writes in place into files of its Wine prefix, as a program may: a section of win.ini
// (WriteProfileStringW) and a copy of itself over system32\write.exe (CopyFileW). With
// "write" it writes and checks that its own prefix holds the writes; with "check" it
// checks that its prefix holds neither (another prefix of the same run must not see them);
// without arguments it does nothing, a trivial start.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

const wchar_t kSection[] = L"Vantelle prefix probe";
const wchar_t kWriteExe[] = L"C:\\windows\\system32\\write.exe";

std::vector<char> contents(const wchar_t* path) {
    std::vector<char> bytes;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return bytes;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    CloseHandle(file);
    return bytes;
}

std::wstring ownPath() {
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::wstring(path, length);
}

// Whether this prefix holds the writes: the section in win.ini, this program as write.exe.
bool holdsTheWrites() {
    wchar_t value[64] = L"";
    GetProfileStringW(kSection, L"written", L"", value, 64);
    bool section = std::wstring(value) == L"here";
    bool copied = contents(kWriteExe) == contents(ownPath().c_str());
    std::printf("win.ini section: %s; write.exe: %s\n", section ? "written" : "absent",
                copied ? "this program" : "its own");
    return section && copied;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 0;
    std::wstring mode = argv[1];
    if (mode == L"write") {
        if (!WriteProfileStringW(kSection, L"written", L"here")) return 2;
        if (!CopyFileW(ownPath().c_str(), kWriteExe, FALSE)) return 3;
        return holdsTheWrites() ? 0 : 1;
    }
    if (mode == L"check") {
        if (contents(kWriteExe).empty()) return 4;
        return holdsTheWrites() ? 1 : 0;
    }
    return 5;
}
