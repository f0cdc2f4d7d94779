#pragma once
// What the launcher decides from its own path and command line. No Windows header.
#include <string>
#include <vector>

namespace vn {

// The module path up to and including its last '\' or '/'; empty when it has neither.
std::wstring programFolderOf(const std::wstring& modulePath);

// Whether this start takes part in the one-instance rule: only a program file named exactly
// "Vantelle.exe", and only when no check mode is named anywhere in the raw command line
// (a check runs in its own process even while the window is open).
bool usesSingleInstance(const std::wstring& modulePath, const std::wstring& commandLine);

// What a second start hands to the running window.
struct HandOver {
    std::wstring verb;
    bool allowForeground = false;  // only "activate" lets the running instance come to the front
};

// args is the whole argument vector, args[0] being the program path.
HandOver handOverFor(const std::vector<std::wstring>& args);

} // namespace vn
