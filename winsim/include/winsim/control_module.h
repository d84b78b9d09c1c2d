// Test control of the running program's module path.
#pragma once

#include <string>

namespace winsim::module {

// The path GetModuleFileNameW reports for the program (null module handle). Reset
// brings back DefaultProgramPath().
void SetProgramPath(const std::wstring& path);
std::wstring DefaultProgramPath();

}  // namespace winsim::module
