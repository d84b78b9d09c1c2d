// kernel32's module functions as far as the programs use them: the path of the running
// program's own executable, the system folder, and libraries loaded at run time with
// their exports.
#pragma once

#include "winsim/types.h"

typedef INT_PTR(WINAPI* FARPROC)();

// Where LoadLibraryExW and SetDefaultDllDirectories may look for a library. The search
// flags exist only on a Windows that has SetDefaultDllDirectories (Windows 8 and later,
// Vista and 7 with the update that brought it); elsewhere LoadLibraryExW refuses them
// with ERROR_INVALID_PARAMETER.
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008
#define LOAD_LIBRARY_SEARCH_APPLICATION_DIR 0x00000200
#define LOAD_LIBRARY_SEARCH_USER_DIRS 0x00000400
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#define LOAD_LIBRARY_SEARCH_DEFAULT_DIRS 0x00001000

extern "C" {
// Copies the path and returns its length without the terminating null. When the buffer
// is too small the path is cut to nSize - 1 characters and terminated, nSize is returned
// and the last error is ERROR_INSUFFICIENT_BUFFER.
DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
// A module the process has loaded, without taking a reference: here only kernel32.dll
// (with or without its extension, any case), always loaded. Any other name fails with
// ERROR_MOD_NOT_FOUND.
HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName);
// The system folder ("C:\Windows\system32" unless a test says otherwise). Returns the
// length without the null, or, when the buffer is too small, the size it needs with the
// null (and copies nothing).
UINT WINAPI GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize);

// Only the system folder's libraries that winsim stands in for can be loaded
// (wlanapi.dll, and those a test adds), by file name or by their full path in the system
// folder; anything else fails with ERROR_MOD_NOT_FOUND. Every successful load takes a
// reference that FreeLibrary gives back. A load that could take the library, or a
// library it depends on, from the program's folder is recorded as a fault, since a
// library put there would be taken: a file name without LOAD_LIBRARY_SEARCH_SYSTEM32
// (alone) or default directories set to the system folder alone, or a full path
// without LOAD_WITH_ALTERED_SEARCH_PATH (or those default directories).
HMODULE WINAPI LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
// By name only; a name the library does not export fails with ERROR_PROC_NOT_FOUND.
// kernel32.dll exports SetDefaultDllDirectories (any combination of the search flags
// above; 0 or another bit fails with ERROR_INVALID_PARAMETER) unless a test makes this a
// Windows without it. That function is declared nowhere: a program that is to start on
// such a Windows cannot import it and must take it from here.
FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
// Gives one reference back. A successful call may change the last error (it leaves
// ERROR_SUCCESS), so a caller that needs the error of an earlier call takes it first.
BOOL WINAPI FreeLibrary(HMODULE hLibModule);
}
