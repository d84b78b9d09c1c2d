// shlwapi's path helpers as far as the programs use them.
#pragma once

#include <windows.h>

extern "C" {
// Cuts the path down to its root ("C:\", "\\server\share", "\"); FALSE when the path
// has no root, which leaves "C:" of "C:" or "C:name" and nothing of a relative path.
BOOL WINAPI PathStripToRootA(LPSTR pszPath);
}
