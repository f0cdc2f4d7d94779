#pragma once
// A loaded module's import of one function, replaced by a test's own: the program then calls
// the test's function where it would call the system's.
#include <windows.h>

namespace vt {

// Replaces every import of name in module by with; returns the import it replaced.
void* replaceImport(HMODULE module, const char* name, void* with);

} // namespace vt
