/*
 * Turns a command line into a run mode and supplies the small text helpers for it. selectMode
 * looks at the program's own name first, then at the first option word, and falls back to the
 * window.
 */
#include "app/modes.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>

namespace vn {

int parseInt(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it, so an old ERANGE would be taken for a
    // new one.
    errno = 0;
    long value = std::strtol(begin, &end, 10);
    if (end == begin) throw std::invalid_argument("invalid stoi argument");
    // Where long has 32 bits, as on Windows, overflow shows up only as ERANGE; the comparisons
    // matter where long is wider.
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX) throw std::out_of_range("stoi argument out of range");
    return static_cast<int>(value);
}

// The folder is cut off first, so a dot in a folder name does not count. "C:\v1.2\tool.exe" gives
// "tool", and "a.b.exe" gives "a.b".
std::wstring programStem(const std::wstring& path) {
    std::size_t slash = path.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    std::size_t dot = name.find_last_of(L'.');
    return dot == std::wstring::npos ? name : name.substr(0, dot);
}

ModeChoice selectMode(const std::vector<std::wstring>& args) {
    ModeChoice choice;
    const std::size_t argc = args.size();
    // The size is compared before args[1] is read, so minimum must be at least 2. It counts the
    // program path: 4 means the option word and two values.
    auto is = [&](std::size_t minimum, const wchar_t* word) { return argc >= minimum && args[1] == word; };

    // The name is tested before the options, so a prompt that happens to equal an option word is
    // still shown as a prompt.
    if (argc >= 1 && programStem(args[0]) == L"VantelleAskPass") {
        choice.mode = RunMode::askPass;
        choice.askPrompt = argc >= 2 ? args[1] : L"SSH password";
    } else if (is(4, L"--camera-test")) {
        choice.mode = RunMode::cameraTest;
    } else if (is(3, L"--install-headset-test")) {
        choice.mode = RunMode::installHeadsetTest;
    } else if (is(5, L"--session-test")) {
        choice.mode = RunMode::sessionTest;
    } else if (is(4, L"--media-test")) {
        choice.mode = RunMode::mediaTest;
    } else {
        choice.mode = RunMode::window;
        if (argc == 3 && args[1] == L"--action") choice.action = args[2];
        choice.demo = is(2, L"--demo");
    }
    return choice;
}

} // namespace vn
