// kernel32's conversions between UTF-16 text and 8-bit text. The host's ANSI code page is
// UTF-8, as its terminal is.
#pragma once

#include "winsim/types.h"

#define CP_ACP 0
#define CP_UTF8 65001

extern "C" {
// Converts cchWideChar characters (-1: up to and with the null). With cbMultiByte 0 it
// returns the bytes needed; otherwise the bytes written, or 0 with
// ERROR_INSUFFICIENT_BUFFER when they do not fit.
int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar);
// The other way, with the same conventions in characters.
int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar);
}
