// kernel32's module functions as far as the programs use them: the path of the running
// program's own executable.
#pragma once

#include "winsim/types.h"

extern "C" {
// Copies the path and returns its length without the terminating null. When the buffer
// is too small the path is cut to nSize - 1 characters and terminated, nSize is returned
// and the last error is ERROR_INSUFFICIENT_BUFFER.
DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
}
