#include "support/save_dialog.h"

#include <sstream>
#include <stdexcept>

#include "link/helpers.h"
#include "support/headset.h"
#include "support/test_support.h"

namespace vt {

SaveDialog::SaveDialog() : log_(freshFolder(L"savedialog") / L"shown.log") {
    const std::wstring dll = (standinFolder() / L"vt-savedialog.dll").wstring();
    registerStandinClass(L"{C0B4E2F3-BA21-4773-8DBA-335EC946EB8B}", dll);
    SetEnvironmentVariableW(L"VN_SAVE_LOG", log_.c_str());
    SetEnvironmentVariableW(L"VN_SAVE_ANSWER", nullptr);
    SetEnvironmentVariableW(L"VN_SAVE_HOLD", nullptr);
}

SaveDialog::~SaveDialog() {
    // Frees a dialog still held, which would otherwise wait on an event nobody sets any more.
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
        // Manual reset, initially unset: one SetEvent lets every waiting dialog go on, and the
        // event stays set for late waiters.
        held_ = CreateEventW(nullptr, TRUE, FALSE, eventName_.c_str());
    }
    SetEnvironmentVariableW(L"VN_SAVE_HOLD", eventName_.c_str());
}

void SaveDialog::release() {
    // The variable goes first, so that a dialog opened from here on is not told to wait. Clearing
    // held_ makes a second release harmless and gives the next hold() a new event.
    SetEnvironmentVariableW(L"VN_SAVE_HOLD", nullptr);
    if (held_) {
        SetEvent(held_);
        CloseHandle(held_);
        held_ = nullptr;
    }
}

std::vector<std::vector<std::string>> SaveDialog::shown() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& fields : tabRecords(readAll(log_)))
        if (!fields.empty() && fields[0] == "Show") out.emplace_back(fields.begin() + 1, fields.end());
    return out;
}

// Counts all dialogs since construction, not since this call. Sleep dispatches no messages, so the
// dialog has to run on another thread.
bool SaveDialog::waitShown(std::size_t count, DWORD limitMs) const {
    for (DWORD waited = 0; waited < limitMs; waited += 20) {
        if (shown().size() >= count) return true;
        Sleep(20);
    }
    return false;
}

} // namespace vt
