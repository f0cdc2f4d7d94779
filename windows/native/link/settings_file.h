#pragma once
// settings.ini in the application data folder, section "Vantelle".
#include <filesystem>
#include <string>

#include "link/settings.h"

namespace vn {

Settings loadSettings();
void saveSettings(const Settings& settings);
std::string readSetting(const std::filesystem::path& file, const wchar_t* key, const std::string& current);

} // namespace vn
