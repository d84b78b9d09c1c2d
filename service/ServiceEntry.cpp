#include "ServiceEntry.h"

#include <windows.h>

#include "Console.h"
#include "InstallControlService.h"
#include "ServiceSource.h"
#include "SystemLibrary.h"
#include "UninstallControlService.h"

namespace {

WCHAR ToAsciiLower(WCHAR c) { return (c >= L'A' && c <= L'Z') ? static_cast<WCHAR>(c - L'A' + L'a') : c; }

// Options match in any case of their ASCII letters and nothing else: a locale's case
// rules would let other letters pass for them.
bool EqualsIgnoringAsciiCase(PCWSTR pszText, PCWSTR pszWord) {
  for (; *pszText != L'\0' && *pszWord != L'\0'; ++pszText, ++pszWord) {
    if (ToAsciiLower(*pszText) != ToAsciiLower(*pszWord)) return false;
  }
  return *pszText == L'\0' && *pszWord == L'\0';
}

}  // namespace

int TolmaricMain(int argc, wchar_t* argv[]) {
  // Before anything can load a library: from here on the process loads libraries by name
  // from the system folder only, never from its own folder or the current one, where a
  // copy could have been put. Where Windows cannot do that (no SetDefaultDllDirectories),
  // the WLAN library, the one this program loads itself, still comes from the system
  // folder alone.
  LimitDefaultLibrarySearchToSystemFolder();

  if (argc > 1 && (argv[1][0] == L'-' || argv[1][0] == L'/')) {
    PCWSTR pszOption = argv[1] + 1;
    if (EqualsIgnoringAsciiCase(pszOption, L"install")) {
      InstallControlService();
    } else if (EqualsIgnoringAsciiCase(pszOption, L"remove")) {
      UninstallControlService();
    }
    return 0;
  }

  // Printed on every run as the service too, where standard output leads nowhere.
  ConsolePrintW(L"Parameters:\n");
  ConsolePrintW(L" -install  to install the service.\n");
  ConsolePrintW(L" -remove   to remove the service.\n");

  CServiceSource service;
  if (!CServiceBase::RunDispatcher(service)) {
    ConsolePrintW(L"Service failed to run w/err 0x%08lx\n", static_cast<unsigned long>(GetLastError()));
  }
  return 0;
}
