// Deleting a registry key with every subkey below it.
#pragma once

#include <windows.h>

// Size in characters of the path buffer DeleteRegistryKeyTree works in.
inline constexpr size_t REGISTRY_PATH_CCH = 520;

// Deletes the key at `pszSubKey` below `hKeyRoot` with all its subkeys, depth first,
// extending and cutting back the caller's buffer of REGISTRY_PATH_CCH characters. A
// subkey whose full path would not fit in it is left alone. Returns 1 when the key no
// longer exists (deleted now, or not there), 0 when it still does. The buffer ends up
// holding the path passed in (without a trailing backslash the caller may have put).
int DeleteRegistryKeyTree(HKEY hKeyRoot, LPWSTR pszSubKey);
