// shell32's program start as far as the programs use it.
#pragma once

#include <windows.h>

// Two of the error results: the file, or its folder, was not found.
#define SE_ERR_FNF 2
#define SE_ERR_PNF 3

extern "C" {
// Results above 32 mean success; 32 and below are error codes.
HINSTANCE WINAPI ShellExecuteW(HWND hwnd, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters,
                               LPCWSTR lpDirectory, INT nShowCmd);
}
