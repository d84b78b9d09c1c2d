// The bounded string routines of strsafe.h.
#include <windows.h>
#include <strsafe.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

// Copies `src` to `dest` from index `start` on and always ends it with a null. Callers must ensure
// `start` < `cchDest`, or the null would land outside the buffer.
template <typename Char>
static HRESULT BoundedAppend(Char* dest, size_t cchDest, size_t start, const Char* src) {
  size_t i = start;
  for (; *src != 0; ++src, ++i) {
    // The last slot is kept for the null. With cchDest 4 and start 0, "abc" fits exactly, while
    // "abcd" is cut to "abc" and reported.
    if (i + 1 >= cchDest) {
      dest[i] = 0;
      return STRSAFE_E_INSUFFICIENT_BUFFER;
    }
    dest[i] = *src;
  }
  dest[i] = 0;
  return S_OK;
}

// Returns `cch` itself when no null lies within the limit, which callers take as unterminated. The
// limit is tested first, so s[cch] is not read.
template <typename Char>
static size_t BoundedLength(const Char* s, size_t cch) {
  size_t n = 0;
  while (n < cch && s[n] != 0) ++n;
  return n;
}

extern "C" {

HRESULT StringCchVPrintfW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszFormat, va_list argList) {
  if (pszDest == nullptr || cchDest == 0) return STRSAFE_E_INVALID_PARAMETER;
  // Format in full first: glibc's vswprintf leaves the buffer undefined when the text
  // does not fit, so the cut is made here.
  std::vector<wchar_t> full(4096);
  for (;;) {
    va_list copy;
    // vswprintf uses up the list it is given, so each attempt needs a fresh copy.
    va_copy(copy, argList);
    int written = std::vswprintf(full.data(), full.size(), pszFormat, copy);
    va_end(copy);
    if (written >= 0) break;
    // The buffer grows fourfold from 4096 up to 2^26 characters, the last size tried. This also
    // ends the loop for a format that fails at any size.
    if (full.size() > (1u << 24)) return STRSAFE_E_INVALID_PARAMETER;
    full.resize(full.size() * 4);
  }
  size_t length = std::wcslen(full.data());
  // With cchDest 5, "abcdef" keeps 4 characters and the null goes to index 4.
  size_t kept = length < cchDest ? length : cchDest - 1;
  std::wmemcpy(pszDest, full.data(), kept);
  pszDest[kept] = L'\0';
  return kept == length ? S_OK : STRSAFE_E_INSUFFICIENT_BUFFER;
}

HRESULT StringCchPrintfW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  HRESULT result = StringCchVPrintfW(pszDest, cchDest, pszFormat, args);
  va_end(args);
  return result;
}

HRESULT StringCchCopyW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszSrc) {
  if (pszDest == nullptr || cchDest == 0) return STRSAFE_E_INVALID_PARAMETER;
  return BoundedAppend(pszDest, cchDest, 0, pszSrc);
}

HRESULT StringCchCatW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszSrc) {
  if (pszDest == nullptr || cchDest == 0) return STRSAFE_E_INVALID_PARAMETER;
  size_t length = BoundedLength(pszDest, cchDest);
  // No null within the buffer means there is no end to append to; this also gives BoundedAppend
  // its `start` < `cchDest`.
  if (length == cchDest) return STRSAFE_E_INVALID_PARAMETER;
  return BoundedAppend(pszDest, cchDest, length, pszSrc);
}

HRESULT StringCchCopyA(LPSTR pszDest, size_t cchDest, LPCSTR pszSrc) {
  if (pszDest == nullptr || cchDest == 0) return STRSAFE_E_INVALID_PARAMETER;
  return BoundedAppend(pszDest, cchDest, 0, pszSrc);
}

HRESULT StringCchCatA(LPSTR pszDest, size_t cchDest, LPCSTR pszSrc) {
  if (pszDest == nullptr || cchDest == 0) return STRSAFE_E_INVALID_PARAMETER;
  size_t length = BoundedLength(pszDest, cchDest);
  if (length == cchDest) return STRSAFE_E_INVALID_PARAMETER;
  return BoundedAppend(pszDest, cchDest, length, pszSrc);
}

HRESULT StringCchLengthW(LPCWSTR psz, size_t cchMax, size_t* pcchLength) {
  if (psz == nullptr) return STRSAFE_E_INVALID_PARAMETER;
  size_t n = BoundedLength(psz, cchMax);
  // The limit counts the null: "abc" passes with cchMax 4 and fails with 3. On failure *pcchLength
  // is left untouched.
  if (n == cchMax) return STRSAFE_E_INVALID_PARAMETER;
  if (pcchLength) *pcchLength = n;
  return S_OK;
}

}  // extern "C"
