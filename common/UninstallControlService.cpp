#include "UninstallControlService.h"

#include <windows.h>

#include "Console.h"
#include "ConsoleFailure.h"
#include "EventSourceKey.h"
#include "ProductRules.h"
#include "ResourceHolders.h"

namespace {

// How many one-second polls a stopping service gets before the removal gives up waiting
// and deletes it anyway. Windows itself allows a service about 20 seconds to stop before
// it counts it as hung, and Tolmaric stops within a poll or two; the wait (30 s) covers a
// slow stop on a loaded machine and still lets the uninstaller finish within half a minute.
constexpr DWORD kStopPollIntervalMs = 1000;
constexpr DWORD kMaxStopPolls = SERVICE_STOP_WAIT_S * 1000 / kStopPollIntervalMs;

// Polls until the service leaves SERVICE_STOP_PENDING, a query fails or the polls run
// out, printing one dot for every poll that still finds it stopping. `status` keeps the
// last state that was read.
void WaitForStop(SC_HANDLE hService, SERVICE_STATUS& status) {
  for (DWORD dwPoll = 0; dwPoll < kMaxStopPolls; ++dwPoll) {
    Sleep(kStopPollIntervalMs);
    if (!QueryServiceStatus(hService, &status) || status.dwCurrentState != SERVICE_STOP_PENDING) return;
    ConsolePrintW(L".");
    // The dots are the only sign of progress during the wait.
    ConsoleFlush();
  }
}

}  // namespace

void UninstallControlService() {
  SERVICE_STATUS status = {};

  // Declared before the manager so that the manager handle is closed first.
  ServiceHandle service;
  ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) {
    ConsolePrintFailure(L"OpenSCManager", GetLastError());
    return;
  }

  service.reset(OpenServiceW(manager.get(), SERVICE_NAME, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
  if (!service) {
    ConsolePrintFailure(L"OpenService", GetLastError());
    return;
  }

  // A refused stop (the service is not running, for one) is no reason not to delete it.
  if (ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
    ConsolePrintW(L"Stopping %ls.", SERVICE_NAME);
    ConsoleFlush();
    WaitForStop(service.get(), status);
    if (status.dwCurrentState == SERVICE_STOPPED) {
      ConsolePrintW(L"\n%ls is stopped.\n", SERVICE_NAME);
    } else {
      ConsolePrintW(L"\n%ls failed to stop.\n", SERVICE_NAME);
    }
  }

  if (DeleteService(service.get())) {
    ConsolePrintW(L"%ls is removed.\n", SERVICE_NAME);
    // The event source goes with the service; a service that is still registered keeps
    // it, so that its entries stay readable.
    DeleteEventSourceKey();
  } else {
    ConsolePrintFailure(L"DeleteService", GetLastError());
  }
}
