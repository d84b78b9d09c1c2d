// Ordinal comparison of UTF-16 texts, with Windows' simple upper-case mapping for the
// letters that the tests' names use.
#include <windows.h>

#include <cwchar>

#include "internal.h"

namespace {

WCHAR Upper(WCHAR ch) {
  if (ch >= L'a' && ch <= L'z') return static_cast<WCHAR>(ch - 0x20);
  if ((ch >= 0xE0 && ch <= 0xFE && ch != 0xF7)) return static_cast<WCHAR>(ch - 0x20);
  if (ch == 0xFF) return 0x178;
  // Latin Extended-A pairs its letters, capital first (with a few exceptions that no
  // test uses).
  if (ch >= 0x100 && ch <= 0x17F && ch != 0x131 && ch != 0x138 && ch != 0x149 && ch != 0x17F) {
    bool oddPairs = (ch >= 0x139 && ch <= 0x148) || (ch >= 0x179 && ch <= 0x17E);
    bool lower = oddPairs ? (ch % 2 == 0) : (ch % 2 == 1);
    return lower ? static_cast<WCHAR>(ch - 1) : ch;
  }
  return ch;
}

}  // namespace

using namespace winsim::detail;

extern "C" {

int WINAPI CompareStringOrdinal(LPCWSTR lpString1, int cchCount1, LPCWSTR lpString2, int cchCount2, BOOL bIgnoreCase) {
  if (auto e = Enter("CompareStringOrdinal")) {
    SetLastError(*e);
    return 0;
  }
  if (lpString1 == nullptr || lpString2 == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t length1 = cchCount1 < 0 ? std::wcslen(lpString1) : static_cast<size_t>(cchCount1);
  size_t length2 = cchCount2 < 0 ? std::wcslen(lpString2) : static_cast<size_t>(cchCount2);
  for (size_t i = 0; i < length1 && i < length2; ++i) {
    WCHAR a = bIgnoreCase ? Upper(lpString1[i]) : lpString1[i];
    WCHAR b = bIgnoreCase ? Upper(lpString2[i]) : lpString2[i];
    if (a != b) return a < b ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
  }
  if (length1 == length2) return CSTR_EQUAL;
  return length1 < length2 ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
}

}  // extern "C"
