#pragma once
// The SSH client's askpass helper: a host-key question or a password, answered on
// standard output.
#include <windows.h>

#include <string>

namespace vn {

// Asks the user and writes the answer ("yes" or the password, UTF-8, line feed) in one
// write. Returns 0 after an answer, 1 when the user declined or cancelled.
int askPass(const std::wstring& prompt);

// SSH_ASKPASS_PROMPT is exactly "confirm".
bool confirmPrompt();

INT_PTR CALLBACK askPassDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

} // namespace vn
