// Files that ship beside rigctl.exe in the build's output folder.
#pragma once

#include <string>

namespace rig {

// Full path of a file in rigctl's own folder.
std::wstring CompanionFile(const wchar_t *name);

}  // namespace rig
