#pragma once
// The taskbar's jump list: user tasks that start this program with "--action VERB".
#include <windows.h>
#include <shobjidl.h>

#include <string>
#include <vector>

#include "app/capture_rules.h"

namespace vn {

// One shell link to `path` with "--action " + verb, the path's first icon and the title,
// added to the collection; a failing step leaves the task out.
void addTask(const std::wstring& path, IObjectCollection* tasks, const wchar_t* title, const wchar_t* verb);

// Rebuilds the process's jump list whole with these tasks (BeginList to CommitList).
// False when any step failed; the list is then aborted and the shell keeps the last one.
bool commitJumpList(const std::vector<JumpTask>& tasks);

} // namespace vn
