// kernel32's module functions as far as the programs use them: the path of the running
// program's own executable, and libraries loaded at run time with their exports.
#pragma once

#include "winsim/types.h"

typedef INT_PTR(WINAPI* FARPROC)();

// Where LoadLibraryExW and SetDefaultDllDirectories may look for a library.
#define LOAD_LIBRARY_SEARCH_APPLICATION_DIR 0x00000200
#define LOAD_LIBRARY_SEARCH_USER_DIRS 0x00000400
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#define LOAD_LIBRARY_SEARCH_DEFAULT_DIRS 0x00001000

extern "C" {
// Copies the path and returns its length without the terminating null. When the buffer
// is too small the path is cut to nSize - 1 characters and terminated, nSize is returned
// and the last error is ERROR_INSUFFICIENT_BUFFER.
DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);

// Only the system libraries that winsim stands in for can be loaded (wlanapi.dll); any
// other name fails with ERROR_MOD_NOT_FOUND. Every successful load takes a reference
// that FreeLibrary gives back. A load that could look in the program's folder (neither
// LOAD_LIBRARY_SEARCH_SYSTEM32 nor, with no search flag, default directories set to the
// system folder alone) is recorded as a fault: a planted library would be taken there.
HMODULE WINAPI LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
// By name only; a name the library does not export fails with ERROR_PROC_NOT_FOUND.
FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
BOOL WINAPI FreeLibrary(HMODULE hLibModule);
// Any combination of the LOAD_LIBRARY_SEARCH_ flags above; 0 or another bit fails with
// ERROR_INVALID_PARAMETER.
BOOL WINAPI SetDefaultDllDirectories(DWORD DirectoryFlags);
}
