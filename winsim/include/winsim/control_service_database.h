// Test control of the simulated service database: services with their registration,
// state and what was asked of them, scripted answers to a stop request and the status
// queries after it, and a record of every manager and service handle opened and closed.
// Every SC_HANDLE is a live resource of the kind kServiceHandle.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <windows.h>

namespace winsim::resource {
inline constexpr const char* kServiceHandle = "sc-handle";
}  // namespace winsim::resource

namespace winsim::scm {

// A registration as CreateServiceW stored it. Optional texts are empty when the caller
// passed a null pointer.
struct ServiceConfig {
  std::wstring name;
  std::wstring displayName;
  DWORD serviceType = SERVICE_WIN32_OWN_PROCESS;
  DWORD startType = SERVICE_DEMAND_START;
  DWORD errorControl = SERVICE_ERROR_NORMAL;
  std::wstring binaryPath;
  std::optional<std::wstring> loadOrderGroup;
  bool tagRequested = false;  // lpdwTagId was not null
  // The whole list as the caller passed it, every name with its null and the closing
  // empty name included: one dependency "A" is the three characters L"A\0\0".
  std::optional<std::wstring> dependencies;
  std::optional<std::wstring> account;
  std::optional<std::wstring> password;
};

struct StartRequest {
  DWORD argumentCount;
  bool nullVector;
  std::vector<std::wstring> arguments;
};

// One recovery action as ChangeServiceConfig2W stored it.
struct RecoveryAction {
  DWORD type;  // SC_ACTION_NONE, SC_ACTION_RESTART, ...
  DWORD delayMs;
  bool operator==(const RecoveryAction& other) const { return type == other.type && delayMs == other.delayMs; }
};

struct FailureActions {
  DWORD resetPeriodS = 0;
  std::optional<std::wstring> rebootMessage;  // empty when never given
  std::optional<std::wstring> command;
  std::vector<RecoveryAction> actions;
};

struct ServiceRecord {
  ServiceConfig config;
  DWORD createAccess = 0;  // rights of the handle CreateServiceW returned; 0 for AddService
  DWORD state = SERVICE_STOPPED;
  // The process the service runs in (winsim/control_process.h), reported by
  // QueryServiceStatusEx while the service is not STOPPED; 0 once it is.
  DWORD processId = 0;
  std::vector<StartRequest> starts;
  std::vector<DWORD> controls;  // every control ControlService was asked to send
  bool markedForDelete = false;
  std::optional<std::wstring> description;       // SERVICE_CONFIG_DESCRIPTION; empty when none is set
  std::optional<FailureActions> failureActions;  // SERVICE_CONFIG_FAILURE_ACTIONS; empty when none are set
  // The information level of every ChangeServiceConfig2W call that took effect, in order.
  std::vector<DWORD> configChanges;
};

struct ManagerOpen {
  std::optional<std::wstring> machineName;
  std::optional<std::wstring> databaseName;
  DWORD access;
};

struct ServiceOpen {
  std::wstring name;
  DWORD access;
};

// One answer to QueryServiceStatus: the state reported, or a failure with `error`.
struct QueryAnswer {
  DWORD state;
  DWORD error = ERROR_SUCCESS;
};

// How the service answers the next stop request. Without a script a running service
// accepts it with STOP_PENDING and reports STOPPED to every query after it, and a
// stopped one refuses it with ERROR_SERVICE_NOT_ACTIVE.
struct StopScript {
  DWORD error = ERROR_SUCCESS;              // nonzero: ControlService fails with it
  DWORD replyState = SERVICE_STOP_PENDING;  // in the record ControlService fills
  std::vector<QueryAnswer> queries;         // answers of the next queries, in order
  DWORD settledState = SERVICE_STOPPED;     // reported by every query after those
  // How long after the accepted request the service's process ends (virtual time).
  ULONGLONG processExitMs = 0;
};

// Registers a service directly, as an earlier installation would have.
void AddService(const ServiceConfig& config, DWORD state = SERVICE_STOPPED);
void ScriptStop(const std::wstring& name, const StopScript& script);
// The process the service runs in.
void SetServiceProcess(const std::wstring& name, DWORD processId);
// The service stops without being asked (it failed, or another program stopped it): it
// is STOPPED from now on and its process has ended.
void StopByItself(const std::wstring& name);
// The service leaves the database, as a deleted one does once nothing holds it.
void RemoveService(const std::wstring& name);
// Whether the caller has administrator rights (the default). Without them only the
// reading rights are granted: connecting to the database, querying a service.
void SetAdministrator(bool administrator);

// The service as the database holds it now; empty once it is gone. A service marked
// for deletion goes when it has stopped and its last handle is closed.
std::optional<ServiceRecord> FindService(const std::wstring& name);
// Every OpenSCManagerW and OpenServiceW call that reached the database, also failed ones.
std::vector<ManagerOpen> ManagerOpens();
std::vector<ServiceOpen> ServiceOpens();
// Every handle CloseServiceHandle closed, in order: L"manager" or L"service <name>".
std::vector<std::wstring> ClosedHandles();

}  // namespace winsim::scm
