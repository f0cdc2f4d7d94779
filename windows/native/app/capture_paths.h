#pragma once
// Where captures go on this PC: the automatic folders and the save dialog.
#include <windows.h>

#include <filesystem>
#include <string>

namespace vn {

// A new capture name in the "Vantelle" folder under Videos (video) or Pictures, which is
// created when missing; the file itself is not. Throws "Could not find the capture folder
// (0x...)" or the folder creation's std::filesystem::filesystem_error.
std::filesystem::path capturePath(bool video);

// The name the save dialog proposes: a new capture name with this extension.
std::wstring captureFileName(const wchar_t* extension);

// The save dialog for "png" or "mp4", owned by `owner`, proposing fileName. Returns the chosen
// path, or an empty text when the user cancelled. Throws in the format of checkHr with the
// steps "Open save dialog", "Read save destination" and "Read save path".
std::wstring askSavePath(HWND owner, const wchar_t* extension, const wchar_t* fileName);

} // namespace vn
