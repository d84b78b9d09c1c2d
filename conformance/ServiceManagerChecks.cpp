// The service manager as the install and removal routines see it: the error codes
// they print (1060, 1062, 1072, 1073), the status of a stopped and a running service,
// and the description and failure actions that the installer sets.
#include <windows.h>

#include <cstring>

#include "Check.h"
#include "Checks.h"
#include "Fixture.h"

namespace conformance {
namespace {

const wchar_t kService[] = L"TolmaricConformance";

SC_HANDLE Create(SC_HANDLE manager) {
  return CreateServiceW(manager, kService, kService, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                        SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, L"\"C:\\windows\\system32\\notepad.exe\"", nullptr,
                        nullptr, L"WlanSvc\0", L"LocalSystem", nullptr);
}

// A leftover of an interrupted run is removed first.
void RemoveLeftover(SC_HANDLE manager) {
  SC_HANDLE old = OpenServiceW(manager, kService, DELETE);
  if (old == nullptr) return;
  DeleteService(old);
  CloseServiceHandle(old);
}

void ServiceErrorCodes() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE);
  CHECK(manager != nullptr, "OpenSCManagerW: %lu", static_cast<unsigned long>(GetLastError()));
  RemoveLeftover(manager);

  SetLastError(0xdeadbeef);
  SC_HANDLE missing = OpenServiceW(manager, kService, SERVICE_QUERY_STATUS);
  CHECK(missing == nullptr, "a service that does not exist");
  CHECK_LAST_ERROR(ERROR_SERVICE_DOES_NOT_EXIST);

  SC_HANDLE service = Create(manager);
  CHECK(service != nullptr, "CreateServiceW: %lu", static_cast<unsigned long>(GetLastError()));
  SetLastError(0xdeadbeef);
  CHECK(Create(manager) == nullptr, "a second service of the name");
  CHECK_LAST_ERROR(ERROR_SERVICE_EXISTS);

  SERVICE_STATUS status;
  std::memset(&status, 0xcc, sizeof status);
  CHECK(QueryServiceStatus(service, &status), "QueryServiceStatus: %lu", static_cast<unsigned long>(GetLastError()));
  CHECK(status.dwCurrentState == SERVICE_STOPPED, "state %lu", static_cast<unsigned long>(status.dwCurrentState));
  CHECK(status.dwServiceType == SERVICE_WIN32_OWN_PROCESS, "type %lu",
        static_cast<unsigned long>(status.dwServiceType));
  CHECK(status.dwControlsAccepted == 0, "a stopped service accepts no control: %lu",
        static_cast<unsigned long>(status.dwControlsAccepted));
  CHECK(status.dwCheckPoint == 0 && status.dwWaitHint == 0, "checkpoint %lu wait hint %lu",
        static_cast<unsigned long>(status.dwCheckPoint), static_cast<unsigned long>(status.dwWaitHint));

  std::memset(&status, 0xcc, sizeof status);
  SetLastError(0xdeadbeef);
  CHECK(!ControlService(service, SERVICE_CONTROL_STOP, &status), "stop of a stopped service");
  CHECK_LAST_ERROR(ERROR_SERVICE_NOT_ACTIVE);
  CHECK(status.dwCurrentState == SERVICE_STOPPED, "the refusal still gives the status: %lu",
        static_cast<unsigned long>(status.dwCurrentState));

  CHECK(DeleteService(service), "DeleteService: %lu", static_cast<unsigned long>(GetLastError()));
  SetLastError(0xdeadbeef);
  CHECK(!DeleteService(service), "a second DeleteService");
  CHECK_LAST_ERROR(ERROR_SERVICE_MARKED_FOR_DELETE);
  CloseServiceHandle(service);

  // Once its last handle is closed, a stopped service marked for deletion is gone.
  SetLastError(0xdeadbeef);
  CHECK(OpenServiceW(manager, kService, SERVICE_QUERY_STATUS) == nullptr, "gone after the last close");
  CHECK_LAST_ERROR(ERROR_SERVICE_DOES_NOT_EXIST);
  CloseServiceHandle(manager);
}

void OptionalConfiguration() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE);
  RemoveLeftover(manager);
  SC_HANDLE service = Create(manager);
  CHECK(service != nullptr, "CreateServiceW: %lu", static_cast<unsigned long>(GetLastError()));

  WCHAR text[] = L"Follows the radio switch.";
  SERVICE_DESCRIPTIONW description = {text};
  SetLastError(0xdeadbeef);
  CHECK(ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &description), "description: %lu",
        static_cast<unsigned long>(GetLastError()));
  SC_ACTION actions[] = {{SC_ACTION_RESTART, 60000}, {SC_ACTION_NONE, 0}};
  SERVICE_FAILURE_ACTIONSW failure = {86400, nullptr, nullptr, 2, actions};
  SetLastError(0xdeadbeef);
  CHECK(ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure), "failure actions: %lu",
        static_cast<unsigned long>(GetLastError()));

  // The right to change the configuration is needed, and a restart action needs the
  // right to start the service too.
  SC_HANDLE reader = OpenServiceW(manager, kService, SERVICE_QUERY_STATUS);
  SetLastError(0xdeadbeef);
  CHECK(!ChangeServiceConfig2W(reader, SERVICE_CONFIG_DESCRIPTION, &description), "without SERVICE_CHANGE_CONFIG");
  CHECK_LAST_ERROR(ERROR_ACCESS_DENIED);
  SC_HANDLE changer = OpenServiceW(manager, kService, SERVICE_CHANGE_CONFIG);
  SetLastError(0xdeadbeef);
  BOOL restart = ChangeServiceConfig2W(changer, SERVICE_CONFIG_FAILURE_ACTIONS, &failure);
  // Known Wine difference. Windows documents that failure actions with SC_ACTION_RESTART
  // need a handle with SERVICE_START and fail with ERROR_ACCESS_DENIED otherwise; Wine 8
  // keeps no failure actions and accepts them from any handle. winsim follows Windows,
  // so that the installer's handle is shown to carry the right it needs.
  TODO_WINE {
    CHECK(!restart, "a restart action without SERVICE_START: %d", restart);
    CHECK_LAST_ERROR(ERROR_ACCESS_DENIED);
  }
  CloseServiceHandle(changer);
  CloseServiceHandle(reader);

  DeleteService(service);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

void StatusOfARunningService() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = OpenServiceW(manager, fixture::kRunningService, SERVICE_QUERY_STATUS);
  CHECK(service != nullptr, "OpenServiceW: %lu", static_cast<unsigned long>(GetLastError()));
  SERVICE_STATUS status;
  std::memset(&status, 0xcc, sizeof status);
  CHECK(QueryServiceStatus(service, &status), "QueryServiceStatus: %lu", static_cast<unsigned long>(GetLastError()));
  CHECK(status.dwCurrentState == SERVICE_RUNNING, "state %lu", static_cast<unsigned long>(status.dwCurrentState));
  CHECK(status.dwServiceType == SERVICE_KERNEL_DRIVER, "type %lu", static_cast<unsigned long>(status.dwServiceType));
  CHECK(status.dwWin32ExitCode == 0, "exit code %lu", static_cast<unsigned long>(status.dwWin32ExitCode));
  // The handle has no right to stop it.
  SetLastError(0xdeadbeef);
  CHECK(!ControlService(service, SERVICE_CONTROL_STOP, &status), "stop without SERVICE_STOP");
  CHECK_LAST_ERROR(ERROR_ACCESS_DENIED);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

}  // namespace

void ServiceManagerChecks() {
  Run("services: error codes", ServiceErrorCodes);
  Run("services: status of a running service", StatusOfARunningService);
  Run("services: optional configuration", OptionalConfiguration);
}

}  // namespace conformance
