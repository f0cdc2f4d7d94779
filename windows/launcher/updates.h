#pragma once
// The launcher's update host: the table it hands to VantelleMain and the installer start
// that the update library's run-installer callback uses.
#include <string>

#include "launcher/update_host.h"

// Static, constant and alive for the whole process.
extern const UpdateHost updateHostTable;

// Starts the downloaded installer at path only when check accepts it, holding the file
// against writing, renaming and deleting from before the check until it has been started.
// 1 when started; otherwise posts the update-failed message to the window and gives -1.
int runCheckedInstaller(const wchar_t* path, bool (*check)(const std::wstring& path));
