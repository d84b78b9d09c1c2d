// Self-deletion through a hidden command interpreter. Windows keeps the image file of a
// running process, so the delete succeeds only once this process has ended, which it
// does right after this routine returns.
#include "SelfDelete.h"

#include <windows.h>
#include <shellapi.h>
#include <strsafe.h>

#include "CommandExpansion.h"

namespace {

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
