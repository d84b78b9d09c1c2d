// UTF-16 to 8-bit text; the host's ANSI code page is UTF-8.
#include <windows.h>

#include <cstring>
#include <cwchar>

#include "internal.h"

using namespace winsim::detail;

extern "C" {

// Converts text between wide strings and UTF-8 for callers of the Windows API. Both functions
// first pass through Enter, which may order a planned failure, then check their arguments, convert
// into a temporary string and copy it out only if it fits whole. Zero means failure, with the
// reason in the last error.
int WINAPI WideCharToMultiByte(UINT CodePage, DWORD, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                               int cbMultiByte, LPCSTR, LPBOOL lpUsedDefaultChar) {
  if (auto e = Enter("WideCharToMultiByte")) {
    SetLastError(*e);
    return 0;
  }
  if ((CodePage != CP_ACP && CodePage != CP_UTF8) || lpWideCharStr == nullptr || cchWideChar == 0 || cbMultiByte < 0 ||
      (cbMultiByte > 0 && lpMultiByteStr == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A negative length means null-terminated input, and the terminator is converted and counted
  // too: L"ab" with -1 gives 3. An explicit length gets no terminator added.
  size_t count = cchWideChar < 0 ? std::wcslen(lpWideCharStr) + 1 : static_cast<size_t>(cchWideChar);
  std::string text = ToUtf8(std::wstring(lpWideCharStr, count));
  if (lpUsedDefaultChar) *lpUsedDefaultChar = FALSE;
  // A zero-sized buffer asks for the size needed, so this must precede the fit check, which would
  // refuse it.
  if (cbMultiByte == 0) return static_cast<int>(text.size());
  if (text.size() > static_cast<size_t>(cbMultiByte)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(lpMultiByteStr, text.data(), text.size());
  return static_cast<int>(text.size());
}

int WINAPI MultiByteToWideChar(UINT CodePage, DWORD, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                               int cchWideChar) {
  if (auto e = Enter("MultiByteToWideChar")) {
    SetLastError(*e);
    return 0;
  }
  if ((CodePage != CP_ACP && CodePage != CP_UTF8) || lpMultiByteStr == nullptr || cbMultiByte == 0 || cchWideChar < 0 ||
      (cchWideChar > 0 && lpWideCharStr == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t count = cbMultiByte < 0 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
  std::wstring text = FromUtf8(std::string(lpMultiByteStr, count));
  if (cchWideChar == 0) return static_cast<int>(text.size());
  if (text.size() > static_cast<size_t>(cchWideChar)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Sizes on this side count wchar_t elements, not bytes.
  std::wmemcpy(lpWideCharStr, text.data(), text.size());
  return static_cast<int>(text.size());
}

}  // extern "C"
