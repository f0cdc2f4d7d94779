#pragma once
// The run modes that VantelleMain hands over to.
#include <windows.h>

#include <string>

#include "link/settings.h"

struct UpdateHost;

namespace vn {

// The value RegisterWindowMessageW gave for "TaskbarButtonCreated" when the library loaded.
extern const UINT taskbarButtonCreatedMessage;

namespace modes {
int cameraTest(const std::wstring& input, const std::wstring& output);
int sessionTest(const Settings& settings, const std::wstring& outputFolder);
int mediaTest(const std::wstring& input, const std::wstring& output);
int window(HINSTANCE instance, int showCommand, bool demo, const UpdateHost* updates, const std::wstring& action);
} // namespace modes

} // namespace vn
