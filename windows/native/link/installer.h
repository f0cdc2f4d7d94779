#pragma once
// The headset app installer: one bash script, sent over the usual headset command path.
// No Windows header: installHeadsetApp lives in installer_win.cpp.
#include <string>

#include "link/settings.h"

namespace vn {

// The installer script (UTF-8, line feeds). Its repository addresses are build settings.
extern const char* const installerScript;

// "timeout --signal=TERM --kill-after=10s 1800 bash -c " and the script, quoted.
std::string installerCommand();

// The sentence for the user from the script's standard output; throws
// "The headset did not confirm the installation. Check Discover and retry." when neither
// result line is there.
std::string installResultSentence(const std::string& output);

// Resolves the route, runs the installer on the headset and returns the sentence.
// Throws the route's, the runner's or installResultSentence's error.
std::string installHeadsetApp(const Settings& settings);

} // namespace vn
