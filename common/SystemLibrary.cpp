// Loading a system library from the system folder only, with or without the loader's
// search flags.
#include "SystemLibrary.h"

#include <cwchar>

namespace {

using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);

// Taken at run time: imported, it would keep the program from starting on a Windows
// without it. Where kernel32 exports it, LoadLibraryExW also takes the search flags
// (the test Microsoft gives for them).
SetDefaultDllDirectoriesFunction FindSetDefaultDllDirectories() {
  HMODULE hKernel32 = GetModuleHandleW(L"kernel32.dll");
  if (hKernel32 == nullptr) return nullptr;
  FARPROC pfnExport = GetProcAddress(hKernel32, "SetDefaultDllDirectories");
  if (pfnExport == nullptr) return nullptr;
  // Through the generic function pointer type, which converts to and from every other.
  return reinterpret_cast<SetDefaultDllDirectoriesFunction>(reinterpret_cast<void (*)()>(pfnExport));
}

// A name that only a search can resolve: a folder, a drive or a share in it would let
// the caller's text decide where the library comes from.
bool IsBareFileName(LPCWSTR pszFileName) {
  if (pszFileName == nullptr || *pszFileName == L'\0') return false;
  for (LPCWSTR pch = pszFileName; *pch != L'\0'; ++pch) {
    if (*pch == L'\\' || *pch == L'/' || *pch == L':') return false;
  }
  return true;
}

// Without the search flags: the library by its full path in the system folder, and with
// LOAD_WITH_ALTERED_SEARCH_PATH its own dependencies looked for from that folder first
// instead of from the program's.
HMODULE LoadByFullPathInSystemFolder(LPCWSTR pszFileName) {
  WCHAR szPath[MAX_PATH];
  UINT cchFolder = GetSystemDirectoryW(szPath, MAX_PATH);
  if (cchFolder == 0) return nullptr;
  size_t cchName = wcslen(pszFileName);
  // The folder, a backslash, the name and the terminating null must fit.
  if (cchFolder >= MAX_PATH || cchName >= MAX_PATH - cchFolder - 1) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  szPath[cchFolder] = L'\\';
  wmemcpy(szPath + cchFolder + 1, pszFileName, cchName + 1);
  return LoadLibraryExW(szPath, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace

HMODULE LoadSystemLibrary(LPCWSTR pszFileName) {
  if (!IsBareFileName(pszFileName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (FindSetDefaultDllDirectories() != nullptr) {
    return LoadLibraryExW(pszFileName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
  return LoadByFullPathInSystemFolder(pszFileName);
}

BOOL LimitDefaultLibrarySearchToSystemFolder() {
  SetDefaultDllDirectoriesFunction pfnSetDefaultDllDirectories = FindSetDefaultDllDirectories();
  if (pfnSetDefaultDllDirectories == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return FALSE;
  }
  return pfnSetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}
