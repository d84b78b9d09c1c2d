// Finding the %NAME% pairs that the command interpreter expands on its command line.
#include "CommandExpansion.h"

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

}  // namespace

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
