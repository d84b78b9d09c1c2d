// Depth-first deletion of a key tree in one path buffer: each level appends a backslash
// and a subkey name at the end of the path, and cuts the path back when it is done.
#include "RegistryKeyTree.h"

#include <cwchar>

#include "ResourceHolders.h"

namespace {

const DWORD kSubkeyNameCch = 260;

}  // namespace

int DeleteRegistryKeyTree(HKEY hKeyRoot, LPWSTR pszSubKey) {
  // An empty path would name the root itself.
  if (pszSubKey[0] == L'\0') return 0;
  if (RegDeleteKeyW(hKeyRoot, pszSubKey) == ERROR_SUCCESS) return 1;

  RegistryKey key;
  LSTATUS status = RegOpenKeyExW(hKeyRoot, pszSubKey, 0, KEY_READ, key.put());
  if (status != ERROR_SUCCESS) return status == ERROR_FILE_NOT_FOUND ? 1 : 0;

  // cppcheck-suppress lstrlenWCalled ; the path is a terminated buffer of this routine's caller: lstrlenW has no bad pointer to hide
  size_t end = static_cast<size_t>(lstrlenW(pszSubKey));
  // Room for a backslash, at least one character of a name and the null. Without it no
  // subkey fits and none is descended into.
  bool canDescend = end + 3 <= REGISTRY_PATH_CCH || (end > 0 && pszSubKey[end - 1] == L'\\');
  if (canDescend && pszSubKey[end - 1] != L'\\') {
    pszSubKey[end++] = L'\\';
    pszSubKey[end] = L'\0';
  }

  // Index 0 every time: each pass removes the first subkey, and one that resists ends
  // the loop instead of being read again and again.
  WCHAR szName[kSubkeyNameCch];
  while (canDescend) {
    DWORD cchName = kSubkeyNameCch;
    FILETIME lastWrite;
    if (RegEnumKeyExW(key.get(), 0, szName, &cchName, nullptr, nullptr, nullptr, &lastWrite) != ERROR_SUCCESS) break;
    // The subkey's full path with its null must fit in the buffer; one that does not
    // stays, and so does this key.
    if (end + cchName + 1 > REGISTRY_PATH_CCH) break;
    wmemcpy(pszSubKey + end, szName, cchName + 1);
    if (!DeleteRegistryKeyTree(hKeyRoot, pszSubKey)) break;
  }

  if (pszSubKey[end - 1] == L'\\') pszSubKey[end - 1] = L'\0';
  // Closed before the key itself is deleted.
  key.reset();
  return RegDeleteKeyW(hKeyRoot, pszSubKey) == ERROR_SUCCESS ? 1 : 0;
}
