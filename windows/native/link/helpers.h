#pragma once
// Text, file and identifier helpers that need Windows.
#include <windows.h>

#include <filesystem>
#include <string>

#include "link/quoting.h"

namespace vn {

// Returns a success code unchanged; throws "step (0x........)" for a failure code.
HRESULT checkHr(HRESULT hr, const char* step);

std::wstring toWide(const std::string& text);   // malformed UTF-8 gives L"Invalid text"
std::string toUtf8(const std::wstring& text);

std::filesystem::path programFolder();
std::filesystem::path appDataFolder();           // created when missing
std::string readFile(const std::filesystem::path& path);
std::string sha256File(const std::filesystem::path& path);
std::string newGuid();

// A Windows handle with one owner; open means neither null nor INVALID_HANDLE_VALUE.
inline bool isOpen(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

} // namespace vn
