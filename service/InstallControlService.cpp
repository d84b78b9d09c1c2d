#include "InstallControlService.h"

#include <windows.h>
#include <strsafe.h>

#include "Console.h"
#include "ConsoleFailure.h"
#include "EventSourceKey.h"
#include "ProductRules.h"
#include "ResourceHolders.h"
#include "ServiceRecovery.h"

namespace {

// One dependency, then the empty name that ends the list.
constexpr WCHAR kDependencies[] = L"WlanSvc\0";
constexpr WCHAR kAccount[] = L"LocalSystem";

}  // namespace

void InstallControlService() {
  WCHAR szPath[MAX_PATH];
  DWORD dwLength = GetModuleFileNameW(nullptr, szPath, ARRAYSIZE(szPath));
  // A path that fills the whole buffer was cut short: registered, it would name a file
  // that does not exist.
  if (dwLength == 0 || dwLength >= ARRAYSIZE(szPath)) {
    ConsolePrintFailure(L"GetModuleFileName", GetLastError());
    return;
  }
  // Quoted, so that a path with blanks is not split into a program and arguments. The
  // buffer holds the longest path with both quotes, so the copy is never cut.
  WCHAR szCommand[MAX_PATH + 2];
  StringCchPrintfW(szCommand, ARRAYSIZE(szCommand), L"\"%ls\"", szPath);

  // Declared before the manager so that the manager handle is closed first.
  ServiceHandle service;
  ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
  if (!manager) {
    ConsolePrintFailure(L"OpenSCManager", GetLastError());
    return;
  }

  // Changing the configuration afterwards needs SERVICE_CHANGE_CONFIG; restart actions
  // among the recovery actions need SERVICE_START as well.
  service.reset(CreateServiceW(manager.get(), SERVICE_NAME, SERVICE_NAME, SERVICE_START | SERVICE_CHANGE_CONFIG,
                               SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_IGNORE, szCommand, nullptr,
                               nullptr, kDependencies, kAccount, nullptr));
  if (!service) {
    ConsolePrintFailure(L"CreateService", GetLastError());
    return;
  }

  // What Event Viewer and the Services console show, and what the service manager does
  // after a crash. The service runs without any of it, so a failure is printed and the
  // installation goes on; the event source is in place before the first entry.
  RegisterEventSourceKey(szPath);
  SetServiceDescription(service.get());
  SetServiceRecovery(service.get());

  // A service that does not start stays registered; only a started one counts as installed.
  if (StartServiceW(service.get(), 0, nullptr)) {
    ConsolePrintW(L"%ls\n", SERVICE_INSTALLED_LINE);
  } else {
    ConsolePrintFailure(L"StartSerive", GetLastError());
  }
}
