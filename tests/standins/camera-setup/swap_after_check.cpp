// The installer's signature check for the installer test that swaps a folder on the
// source's path: the real check, and right after the source passed it, the program's
// folder is renamed to "<folder>.checked" and "<folder>.swap" takes its place, as someone
// who controls the folder above could do while the installer runs.
#include <windows.h>

#include <filesystem>
#include <vector>

#define verifyPublisherSignature checkedPublisherSignature
#include "publisher_signature.cpp"
#undef verifyPublisherSignature

bool verifyPublisherSignature(const std::wstring& path) {
    static bool swapped = false;
    const bool passed = checkedPublisherSignature(path);
    if (passed && !swapped) {
        swapped = true;
        std::vector<wchar_t> self(32768, L'\0');
        GetModuleFileNameW(nullptr, self.data(), DWORD(self.size()));
        const std::wstring folder = std::filesystem::path(self.data()).parent_path().wstring();
        MoveFileW(folder.c_str(), (folder + L".checked").c_str());
        MoveFileW((folder + L".swap").c_str(), folder.c_str());
    }
    return passed;
}
