// advapi32's text form of security identifiers, as far as the programs use it.
#pragma once

#include <windows.h>

extern "C" {
// "S-1-5-32-544" for Administrators, in one block that the caller releases with
// LocalFree; FALSE with ERROR_INVALID_SID for a SID that is not valid.
BOOL WINAPI ConvertSidToStringSidW(PSID Sid, LPWSTR* StringSid);
}
