/*
 * Derives the program folder, the one-instance decision and the verb to hand over from plain
 * strings, without asking the system anything.
 */
#include "launcher/launch_rules.h"

namespace vn {

namespace {
// Every check mode of the application library: a start naming one is never handed over.
const wchar_t* const checkModeMarkers[] = {L"--media-test", L"--session-test", L"--camera-test",
                                           L"--install-headset-test"};
} // namespace

std::wstring programFolderOf(const std::wstring& modulePath) {
    const std::size_t slash = modulePath.find_last_of(L"\\/");
    // The separator is kept so that a file name can be appended directly: C:\A\x.exe gives C:\A\.
    return slash == std::wstring::npos ? std::wstring() : modulePath.substr(0, slash + 1);
}

bool usesSingleInstance(const std::wstring& modulePath, const std::wstring& commandLine) {
    // The comparison is case-sensitive, so vantelle.exe takes no part.
    if (modulePath.substr(programFolderOf(modulePath).size()) != L"Vantelle.exe") return false;
    for (const wchar_t* marker : checkModeMarkers)
        if (commandLine.find(marker) != std::wstring::npos) return false;
    return true;
}

HandOver handOverFor(const std::vector<std::wstring>& args) {
    HandOver h;
    // Any other argument count or first argument falls back to activate.
    h.verb = args.size() == 3 && args[1] == L"--action" ? args[2] : L"activate";
    h.allowForeground = h.verb == L"activate";
    return h;
}

} // namespace vn
