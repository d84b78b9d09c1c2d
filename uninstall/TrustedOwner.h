// Whose folder the uninstaller may take over for its log.
#pragma once

#include <windows.h>

// True for an owner that only the system, an administrator, the system's installer
// service or the account this program runs as can be: SYSTEM, Administrators,
// TrustedInstaller, or the process token's user. False for anybody else, and when the
// token cannot be read.
bool IsTrustedOwner(PSID pOwner);
