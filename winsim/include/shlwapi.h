// shlwapi's path helpers as far as the programs use them.
#pragma once

#include <windows.h>

extern "C" {
// Cuts the path down to its root ("C:\", "\\server\share", "\"); FALSE when the path
// has no root, which leaves "C:" of "C:" or "C:name" and nothing of a relative path.
BOOL WINAPI PathStripToRootA(LPSTR pszPath);
// The part of the path after its root ("a\b" of "C:\a\b", "" of "C:\"); null for a
// path without a root ("C:", "C:name", a relative path). A host folder that
// winsim::shell::MapDriveRoot made a root is one.
LPCWSTR WINAPI PathSkipRootW(LPCWSTR pszPath);
}
