// Test control of the running program's module path, the system folder's libraries,
// the Windows the loader models, and what the program loaded.
#pragma once

#include <string>
#include <vector>

#include "winsim/module.h"
#include "winsim/types.h"

namespace winsim::module {

// The path GetModuleFileNameW reports for the program (null module handle). Reset
// brings back DefaultProgramPath().
void SetProgramPath(const std::wstring& path);
std::wstring DefaultProgramPath();

// The folder GetSystemDirectoryW reports and where system libraries are found. Reset
// brings back "C:\Windows\system32".
void SetSystemDirectory(const std::wstring& path);

// One function a library exports, by name.
struct LibraryExport {
  const char* name;
  FARPROC address;
};
// Through the generic function pointer type, which converts to and from every other.
template <typename Function>
LibraryExport ExportOf(const char* name, Function function) {
  return {name, reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function))};
}
// Makes a library of the system folder loadable until Reset, with these exports (for
// example bcrypt.dll with winsim functions or a test's own): LoadLibraryExW finds it by
// its file name (compared ignoring case) or its full path in the system folder, and
// GetProcAddress finds its exports by name. wlanapi.dll, with winsim's Native Wifi
// functions, is always there. A name given again replaces the exports of the library.
void AddSystemLibrary(const std::wstring& fileName, const std::vector<LibraryExport>& exports);

// Makes this a Windows without SetDefaultDllDirectories (Vista or 7 without the update
// that brought it), until Reset: kernel32.dll does not export it, and LoadLibraryExW
// refuses every LOAD_LIBRARY_SEARCH_ flag with ERROR_INVALID_PARAMETER.
void RemoveDllDirectoryFunctions();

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
