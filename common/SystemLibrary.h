// Libraries of the system folder, loaded from the system folder alone on every Windows
// the programs run on: with the loader's search flags where it has them, by the full
// path in the system folder where it has not (Vista and 7 without the update that
// brought SetDefaultDllDirectories). A library that is not one of those Windows always
// takes from the system folder would otherwise be looked for beside the program first,
// and in the current folder and PATH, where a copy could have been put.
#pragma once

#include <windows.h>

// Loads the system folder's library of that bare file name (such as L"wlanapi.dll"),
// with the libraries it depends on taken from the system folder too. Null with the last
// error on failure; a null or empty name, or one with a folder or a drive in it, fails
// with ERROR_INVALID_PARAMETER and loads nothing. The module goes with FreeLibrary.
HMODULE LoadSystemLibrary(LPCWSTR pszFileName);

// From now on, the process's loads of a library by name that give no search flags of
// their own (a library's own loads among them) look in the system folder alone. FALSE
// with the last error where that cannot be set: ERROR_PROC_NOT_FOUND on a Windows
// without SetDefaultDllDirectories, whose loads then keep the standard search.
BOOL LimitDefaultLibrarySearchToSystemFolder();

// Sets pfnFunction to the export of that name of a loaded library; false, leaving it as it
// was, where the library has none.
template <typename Function>
bool BindFunction(HMODULE hModule, const char* pszName, Function& pfnFunction) {
  FARPROC pfnExport = GetProcAddress(hModule, pszName);
  if (pfnExport == nullptr) return false;
  // Through the generic function pointer type, which converts to and from every other.
  pfnFunction = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(pfnExport));
  return true;
}
