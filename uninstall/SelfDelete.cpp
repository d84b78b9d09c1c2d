// Self-deletion through a hidden command interpreter. Windows keeps the image file of a
// running process, so the delete succeeds only once this process has ended, which it
// does right after this routine returns.
#include "SelfDelete.h"

#include <windows.h>
#include <shellapi.h>
#include <strsafe.h>

#include <algorithm>
#include <cwchar>
#include <iterator>
#include <string>

namespace {

// The interpreter answers these names itself when the environment has none of them.
const wchar_t* const kInterpreterNames[] = {
    L"CD", L"DATE", L"TIME", L"RANDOM", L"ERRORLEVEL", L"CMDEXTVERSION", L"CMDCMDLINE", L"HIGHESTNUMANODENUMBER",
};

bool SameNameIgnoringCase(const std::wstring& name, const wchar_t* pszOther) {
  auto upper = [](wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; };
  size_t i = 0;
  for (; i < name.size() && pszOther[i] != L'\0'; ++i) {
    if (upper(name[i]) != upper(pszOther[i])) return false;
  }
  return i == name.size() && pszOther[i] == L'\0';
}

bool IsKnownVariable(const std::wstring& name) {
  if (name.empty()) return false;
  if (std::any_of(std::begin(kInterpreterNames), std::end(kInterpreterNames),
                  [&name](const wchar_t* pszName) { return SameNameIgnoringCase(name, pszName); })) {
    return true;
  }
  SetLastError(ERROR_SUCCESS);
  // With no buffer the call gives the size that the value needs, 0 for no variable. A
  // failure of another kind counts as a variable: the path is not risked.
  return GetEnvironmentVariableW(name.c_str(), nullptr, 0) != 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}

// True when a pair of percent signs in the text encloses the name of a variable that
// the interpreter would put in its place, even inside double quotation marks: one in
// this process's environment (which the interpreter inherits), or one that it makes up
// itself (CD, DATE, TIME, RANDOM, ...). "%NAME:~1,2%" and "%NAME:a=b%" name NAME. A lone
// or undefined '%' stays as it is and gives false.
bool ExpandsOnCommandLine(LPCWSTR pszText) {
  const wchar_t* pszOpen = wcschr(pszText, L'%');
  while (pszOpen != nullptr) {
    const wchar_t* pszClose = wcschr(pszOpen + 1, L'%');
    if (pszClose == nullptr) return false;
    std::wstring inner(pszOpen + 1, pszClose);
    // Names may hold a colon (the hidden "=C:" ones do), so both the whole text and the
    // part before a substring or substitution suffix are tried.
    if (IsKnownVariable(inner) || IsKnownVariable(inner.substr(0, inner.find(L':')))) return true;
    // The interpreter leaves an undefined pair alone and reads on from its second sign,
    // which may open the next pair.
    pszOpen = pszClose;
  }
  return false;
}

// A call that copies a path out returns its length when it fits and the size it needs,
// larger than the buffer, when it does not; both 0 and that size are failures here.
bool Fits(DWORD dwResult, DWORD cchBuffer) { return dwResult != 0 && dwResult < cchBuffer; }

}  // namespace

int SelfDelete() {
  WCHAR szModule[MAX_PATH] = {};
  WCHAR szParams[MAX_PATH] = {};

  // A path cut to the buffer would name another file.
  if (!Fits(GetModuleFileNameW(nullptr, szModule, MAX_PATH), MAX_PATH)) return 0;
  if (!Fits(GetShortPathNameW(szModule, szModule, MAX_PATH), MAX_PATH)) return 0;
  // The interpreter expands %NAME% even inside double quotation marks, which would make
  // the command delete some other file; a '%' that it leaves alone is harmless.
  if (ExpandsOnCommandLine(szModule)) return 0;

  // The quotation marks keep a path with blanks (a volume without short names) one
  // argument of the delete command.
  if (FAILED(StringCchCopyW(szParams, MAX_PATH, L"/c del \"")) || FAILED(StringCchCatW(szParams, MAX_PATH, szModule)) ||
      FAILED(StringCchCatW(szParams, MAX_PATH, L"\" >> NUL"))) {
    return 0;
  }

  if (!Fits(GetEnvironmentVariableW(L"ComSpec", szModule, MAX_PATH), MAX_PATH)) return 0;

  HINSTANCE hResult = ShellExecuteW(nullptr, nullptr, szModule, szParams, nullptr, SW_HIDE);
  return reinterpret_cast<INT_PTR>(hResult) > 32 ? 1 : 0;
}
