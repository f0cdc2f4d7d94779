#pragma once
// The scripted stand-in save dialog (tests/standins/savedialog), registered for this test's
// prefix while the object lives.
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vt {

class SaveDialog {
public:
    SaveDialog();
    ~SaveDialog();
    SaveDialog(const SaveDialog&) = delete;
    SaveDialog& operator=(const SaveDialog&) = delete;

    // What the next dialogs answer: a path, or empty to cancel.
    void answer(const std::filesystem::path& path) const;
    // From now on a dialog stays open (its modal loop runs) until release().
    void hold();
    void release();
    // One record per dialog shown: file name, default extension, type name, pattern, options.
    std::vector<std::vector<std::string>> shown() const;
    // Waits until `count` dialogs have been shown.
    bool waitShown(std::size_t count, DWORD limitMs = 20000) const;

private:
    std::filesystem::path log_;
    HANDLE held_ = nullptr;
    std::wstring eventName_;
};

} // namespace vt
