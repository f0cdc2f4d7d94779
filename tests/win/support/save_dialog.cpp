#include "support/save_dialog.h"

#include <sstream>
#include <stdexcept>

#include "link/helpers.h"
#include "support/headset.h"
#include "support/test_support.h"

namespace vt {

SaveDialog::SaveDialog() : log_(freshFolder(L"savedialog") / L"shown.log") {
    const std::wstring dll = (standinFolder() / L"vt-savedialog.dll").wstring();
    const wchar_t* key = L"Software\\Classes\\CLSID\\{C0B4E2F3-BA21-4773-8DBA-335EC946EB8B}\\InprocServer32";
    const wchar_t* model = L"Apartment";
    if (RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, nullptr, REG_SZ, dll.c_str(),
                        static_cast<DWORD>((dll.size() + 1) * sizeof(wchar_t))) != ERROR_SUCCESS ||
        RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, L"ThreadingModel", REG_SZ, model,
                        static_cast<DWORD>((wcslen(model) + 1) * sizeof(wchar_t))) != ERROR_SUCCESS)
        throw std::runtime_error("cannot register the stand-in save dialog");
    SetEnvironmentVariableW(L"VN_SAVE_LOG", log_.c_str());
    SetEnvironmentVariableW(L"VN_SAVE_ANSWER", nullptr);
    SetEnvironmentVariableW(L"VN_SAVE_HOLD", nullptr);
}

SaveDialog::~SaveDialog() {
    release();
    for (const wchar_t* name : {L"VN_SAVE_LOG", L"VN_SAVE_ANSWER", L"VN_SAVE_HOLD"}) SetEnvironmentVariableW(name, nullptr);
}

void SaveDialog::answer(const std::filesystem::path& path) const {
    SetEnvironmentVariableW(L"VN_SAVE_ANSWER", path.empty() ? L"cancel" : path.c_str());
}

void SaveDialog::hold() {
    // A new name each time: an earlier event, already set, may still be open somewhere.
    if (!held_) {
        eventName_ = L"vt-savedialog-" + vn::toWide(vn::newGuid());
        held_ = CreateEventW(nullptr, TRUE, FALSE, eventName_.c_str());
    }
    SetEnvironmentVariableW(L"VN_SAVE_HOLD", eventName_.c_str());
}

void SaveDialog::release() {
    SetEnvironmentVariableW(L"VN_SAVE_HOLD", nullptr);
    if (held_) {
        SetEvent(held_);
        CloseHandle(held_);
        held_ = nullptr;
    }
}

std::vector<std::vector<std::string>> SaveDialog::shown() const {
    std::vector<std::vector<std::string>> out;
    std::istringstream in(readAll(log_));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::size_t at = 0;
        for (;;) {
            const std::size_t tab = line.find('\t', at);
            fields.push_back(line.substr(at, tab - at));
            if (tab == std::string::npos) break;
            at = tab + 1;
        }
        if (!fields.empty() && fields[0] == "Show") out.emplace_back(fields.begin() + 1, fields.end());
    }
    return out;
}

bool SaveDialog::waitShown(std::size_t count, DWORD limitMs) const {
    for (DWORD waited = 0; waited < limitMs; waited += 20) {
        if (shown().size() >= count) return true;
        Sleep(20);
    }
    return false;
}

} // namespace vt
