// shell32's program start as far as the programs use it.
#pragma once

#include <windows.h>

extern "C" {
// Results above 32 mean success; 32 and below are error codes.
HINSTANCE WINAPI ShellExecuteW(HWND hwnd, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters,
                               LPCWSTR lpDirectory, INT nShowCmd);
}
