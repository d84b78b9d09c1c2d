/*
 * Installs, starts, stops and queries the driver's kernel service through the service control
 * manager. Each public function opens its own manager and service handles with just the rights it
 * uses, and a service that does not exist counts as a normal state. Starting and stopping both end
 * in WaitForState, so callers can rely on the new state once they return.
 */
#include "DriverService.h"

#include <windows.h>

#include "../common/RigFailure.h"
#include "../driver/RigControl.h"
#include "ResourceHolders.h"
#include "RigFiles.h"

#include <string>

namespace rig {
namespace {

constexpr DWORD kStateWaitMs = 10000;
constexpr DWORD kStatePollMs = 50;

ServiceHandle OpenManager(DWORD access) {
  ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, access));
  Check(manager.valid(), L"OpenSCManagerW");
  return manager;
}

DWORD QueryState(SC_HANDLE service) {
  SERVICE_STATUS status{};
  Check(QueryServiceStatus(service, &status) != FALSE, L"QueryServiceStatus(" RIG_DRIVER_SERVICE_NAME L")");
  return status.dwCurrentState;
}

// Driver start and stop are quick but not synchronous; wait for the state with
// a deadline rather than forever.
void WaitForState(SC_HANDLE service, DWORD wanted, const wchar_t *what) {
  ULONGLONG deadline = GetTickCount64() + kStateWaitMs;
  // The state is read before the deadline is looked at, so a service already in the wanted state
  // returns at once, and one that gets there during the last sleep still counts.
  while (QueryState(service) != wanted) {
    if (GetTickCount64() >= deadline)
      Fail(std::wstring(what) + L": the driver service did not reach its state within " +
           std::to_wstring(kStateWaitMs / 1000) + L" s");
    Sleep(kStatePollMs);
  }
}

std::wstring InstalledDriverPath() {
  wchar_t system[MAX_PATH];
  UINT length = GetSystemDirectoryW(system, MAX_PATH);
  // With a buffer that is too small GetSystemDirectoryW returns the size it needs, not 0, so both
  // bounds are checked.
  Check(length > 0 && length < MAX_PATH, L"GetSystemDirectoryW");
  return std::wstring(system) + L"\\drivers\\" RIG_DRIVER_FILE_NAME;
}

}  // namespace

bool IsSwitchDriverRunning() {
  ServiceHandle manager = OpenManager(SC_MANAGER_CONNECT);
  ServiceHandle service(OpenServiceW(manager.get(), RIG_DRIVER_SERVICE_NAME, SERVICE_QUERY_STATUS));
  if (!service.valid()) {
    ExpectLastError(ERROR_SERVICE_DOES_NOT_EXIST, L"OpenServiceW(" RIG_DRIVER_SERVICE_NAME L")");
    return false;
  }
  // A service that is still starting or stopping counts as not running.
  return QueryState(service.get()) == SERVICE_RUNNING;
}

void StartSwitchDriver() {
  ServiceHandle manager = OpenManager(SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE);
  ServiceHandle service(OpenServiceW(manager.get(), RIG_DRIVER_SERVICE_NAME, SERVICE_START | SERVICE_QUERY_STATUS));
  if (!service.valid() && GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST)
    Fail(L"OpenServiceW(" RIG_DRIVER_SERVICE_NAME L")", GetLastError());
  // Returns before the copy, so a running driver keeps its file; a newer driver file is picked up
  // only after a stop.
  if (service.valid() && QueryState(service.get()) == SERVICE_RUNNING) return;

  std::wstring installed = InstalledDriverPath();
  // FALSE lets the copy replace an older file. It comes before the service is created and started,
  // so that the start loads this copy.
  Check(CopyFileW(CompanionFile(RIG_DRIVER_FILE_NAME).c_str(), installed.c_str(), FALSE) != FALSE,
        L"copying " RIG_DRIVER_FILE_NAME L" to " + installed);
  if (!service.valid()) {
    // Asks for the same rights as the OpenServiceW above, because the start and the wait below use
    // either handle. Demand start means that the driver is not loaded at boot.
    service = ServiceHandle(CreateServiceW(manager.get(), RIG_DRIVER_SERVICE_NAME, L"Radio switch (rig)",
                                           SERVICE_START | SERVICE_QUERY_STATUS, SERVICE_KERNEL_DRIVER,
                                           SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, installed.c_str(), nullptr,
                                           nullptr, nullptr, nullptr, nullptr));
    Check(service.valid(), L"CreateServiceW(" RIG_DRIVER_SERVICE_NAME L")");
  }
  // The service may have been started by someone else since the query above, which serves the
  // purpose just as well.
  if (!StartServiceW(service.get(), 0, nullptr))
    ExpectLastError(ERROR_SERVICE_ALREADY_RUNNING, L"StartServiceW(" RIG_DRIVER_SERVICE_NAME L")");
  WaitForState(service.get(), SERVICE_RUNNING, L"starting the driver");
}

void StopSwitchDriver() {
  ServiceHandle manager = OpenManager(SC_MANAGER_CONNECT);
  ServiceHandle service(OpenServiceW(manager.get(), RIG_DRIVER_SERVICE_NAME, SERVICE_STOP | SERVICE_QUERY_STATUS));
  if (!service.valid()) {
    ExpectLastError(ERROR_SERVICE_DOES_NOT_EXIST, L"OpenServiceW(" RIG_DRIVER_SERVICE_NAME L")");
    return;
  }
  SERVICE_STATUS status{};
  if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &status))
    ExpectLastError(ERROR_SERVICE_NOT_ACTIVE, L"ControlService(" RIG_DRIVER_SERVICE_NAME L", stop)");
  // Also reached when the service was not active; the first query then normally finds it stopped
  // and returns without sleeping.
  WaitForState(service.get(), SERVICE_STOPPED, L"stopping the driver");
}

}  // namespace rig
