// Test control of the running program's module path, and what the program loaded.
#pragma once

#include <string>
#include <vector>

#include "winsim/types.h"

namespace winsim::module {

// The path GetModuleFileNameW reports for the program (null module handle). Reset
// brings back DefaultProgramPath().
void SetProgramPath(const std::wstring& path);
std::wstring DefaultProgramPath();

// Every LoadLibraryExW call, in order, with the name and flags it was given.
struct LibraryLoad {
  std::wstring name;
  DWORD flags;
  bool operator==(const LibraryLoad& other) const { return name == other.name && flags == other.flags; }
};
std::vector<LibraryLoad> LibraryLoads();
// The flags of every SetDefaultDllDirectories call, in order.
std::vector<DWORD> DefaultDllDirectoryCalls();

}  // namespace winsim::module
