#pragma once
// Which run mode a command line selects. No Windows header.
#include <string>
#include <vector>

namespace vn {

enum class RunMode { askPass, cameraTest, installHeadsetTest, sessionTest, mediaTest, window };

struct ModeChoice {
    RunMode mode = RunMode::window;
    std::wstring askPrompt;   // askpass: the prompt to show
    std::wstring action;      // window: the verb of "--action VERB", else empty
    bool demo = false;        // window: "--demo" first
};

// args is the whole argument vector, args[0] being the program path. Option words
// compare exactly; a mode word with too few arguments falls through to the window.
ModeChoice selectMode(const std::vector<std::wstring>& args);

// std::stoi with the messages users read on Windows: leading white space skipped,
// trailing characters ignored; "invalid stoi argument" / "stoi argument out of range".
int parseInt(const std::string& text);

// The last path element of a program path without its last extension.
std::wstring programStem(const std::wstring& path);

} // namespace vn
