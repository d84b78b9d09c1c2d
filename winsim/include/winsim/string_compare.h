// kernel32's ordinal comparison of UTF-16 texts, as paths are compared.
#pragma once

#include "winsim/types.h"

#define CSTR_LESS_THAN 1
#define CSTR_EQUAL 2
#define CSTR_GREATER_THAN 3

extern "C" {
// Compares code unit by code unit; a count of -1 means up to the null. With bIgnoreCase
// both texts are compared in upper case (here: the letters of ASCII, Latin-1 and Latin
// Extended-A, which is what the tests use). Returns 0 with ERROR_INVALID_PARAMETER for a
// null text.
int WINAPI CompareStringOrdinal(LPCWSTR lpString1, int cchCount1, LPCWSTR lpString2, int cchCount2, BOOL bIgnoreCase);
}
