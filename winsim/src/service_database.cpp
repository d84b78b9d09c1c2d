// The service database of the Service Control Manager: manager and service handles
// with the rights they were opened with, registration, start, stop with scripted status
// answers, and deletion, which takes effect once the service has stopped and its last
// handle is closed.
#include <windows.h>

#include <cstring>
#include <cwchar>
#include <deque>
#include <map>
#include <mutex>

#include "internal.h"
#include "winsim/control_process.h"
#include "winsim/control_service_database.h"

namespace {

// Rights a caller without administrator rights is granted.
const DWORD kReaderManagerRights = SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS;
// OpenServiceW compares the whole request with this set. Asking for SERVICE_QUERY_STATUS together
// with SERVICE_START fails outright; the request is not cut down to the permitted part.
const DWORD kReaderServiceRights =
    SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_ENUMERATE_DEPENDENTS | SERVICE_INTERROGATE | READ_CONTROL;

// record.state is the state last reported. Stop fills answers and settledState, and each status
// query then moves record.state forward through NextState.
struct Service {
  winsim::scm::ServiceRecord record;
  // Used by one stop request and then dropped; later requests get the default behaviour.
  std::optional<winsim::scm::StopScript> stopScript;
  std::deque<winsim::scm::QueryAnswer> answers;  // left from the last stop request
  DWORD settledState = SERVICE_STOPPED;          // reported once the answers are used up
  // Counts service handles only. NewHandle raises it and CloseServiceHandle lowers it, and a
  // service marked for deletion stays until it reaches zero.
  int openHandles = 0;
};

// The rights are those asked for at opening, and BeginCall tests them on every use. The key is
// empty for a manager handle.
struct Handle {
  bool manager;
  std::wstring key;  // lower-case service name of a service handle
  DWORD access;
};

// One mutex guards all members. It is not recursive, so the control functions and API calls, which
// take it themselves, must not be called while it is held.
struct Database {
  std::mutex lock;
  std::map<std::wstring, Service> services;  // by lower-case name
  std::map<uintptr_t, Handle> handles;
  // Handle values rise in steps of four: 0xA000, 0xA004 and so on. ResetDatabase does not rewind
  // this, so a handle left over from before a reset does not match a newer one.
  uintptr_t next = 0xA000;
  bool administrator = true;
  std::vector<winsim::scm::ManagerOpen> managerOpens;
  std::vector<winsim::scm::ServiceOpen> serviceOpens;
  // In order of closing: "manager", or "service " followed by the name as registered.
  std::vector<std::wstring> closed;
};

Database& Db() {
  static Database db;
  return db;
}

void ResetDatabase() {
  Database& db = Db();
  std::lock_guard<std::mutex> guard(db.lock);
  db.services.clear();
  db.handles.clear();
  db.administrator = true;
  db.managerOpens.clear();
  db.serviceOpens.clear();
  db.closed.clear();
}
WINSIM_ON_RESET(ResetDatabase);

// Keeps a null argument distinct from an empty text, so a test can see which of the two the caller
// passed.
std::optional<std::wstring> Text(LPCWSTR text) {
  if (text == nullptr) return std::nullopt;
  return std::wstring(text);
}

// The double-null-ended list with every null in it.
std::optional<std::wstring> MultiText(LPCWSTR list) {
  if (list == nullptr) return std::nullopt;
  LPCWSTR end = list;
  while (*end != L'\0') end += std::wcslen(end) + 1;
  // The last null is counted in. For "A", null, "BC", null, null the end moves from 0 to 2 to 5,
  // and 6 characters are kept. An empty list keeps its single null.
  return std::wstring(list, static_cast<size_t>(end - list) + 1);
}

// Call with the lock held and, for a service handle, with the service already in the map: the
// index operator below would otherwise create an empty one.
SC_HANDLE NewHandle(Database& db, Handle handle) {
  uintptr_t value = db.next;
  db.next += 4;
  // The key is read here, before the handle is moved into the map on the next line.
  if (!handle.manager) ++db.services[handle.key].openHandles;
  db.handles[value] = std::move(handle);
  // Balanced by the Release in CloseServiceHandle.
  winsim::detail::Acquire(winsim::resource::kServiceHandle);
  return reinterpret_cast<SC_HANDLE>(value);
}

// The start of every call on a handle: the planned failure, an open handle of the
// wanted kind (misuse is recorded) and the rights `needed` on it. Returns the handle with
// the database locked by `guard`, or null with the last error set.
Handle* BeginCall(const char* api, void* value, bool manager, DWORD needed, std::unique_lock<std::mutex>& guard) {
  // A planned failure comes before anything else, so it applies even to a bad handle and records
  // no fault.
  if (auto e = winsim::detail::Enter(api)) {
    SetLastError(*e);
    return nullptr;
  }
  Database& db = Db();
  // The lock is moved into the caller's guard so that it outlives this function; the returned
  // pointer may be used only while that guard holds it. The later failure paths also return with
  // the lock held, until the caller's guard ends.
  guard = std::unique_lock<std::mutex>(db.lock);
  auto found = db.handles.find(reinterpret_cast<uintptr_t>(value));
  // A manager handle passed where a service handle is wanted, or the reverse, is treated just like
  // an unknown value.
  if (found == db.handles.end() || found->second.manager != manager) {
    winsim::detail::RecordFault(std::string(api) + " on a handle that is not an open " +
                                (manager ? "manager" : "service") + " handle");
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // All the needed rights must be there, not just one of them.
  if ((found->second.access & needed) != needed) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return &found->second;
}

// BeginCall for a service handle, returning the service it stands for.
Service* BeginServiceCall(const char* api, SC_HANDLE hService, DWORD needed, std::unique_lock<std::mutex>& guard) {
  Handle* handle = BeginCall(api, hService, false, needed, guard);
  // References to elements of a std::map stay valid when other entries are added or removed, so
  // this pointer holds while the lock does.
  return handle == nullptr ? nullptr : &Db().services[handle->key];
}

// Under the database's lock: the state a query reports, the next scripted answer or the
// settled state; false with the answer's error when it is a failure. A service that
// reports STOPPED has no process any more.
bool NextState(Service& service) {
  // Suppose a stop script has two SERVICE_STOP_PENDING answers and settles at SERVICE_STOPPED. The
  // first two queries report pending, the third finds the queue empty and reports stopped, and so
  // do later ones.
  if (service.answers.empty()) {
    service.record.state = service.settledState;
  } else {
    winsim::scm::QueryAnswer answer = service.answers.front();
    // The answer is used up even when it is an error. In that case record.state keeps its previous
    // value and the next query moves on to the following answer.
    service.answers.pop_front();
    if (answer.error != ERROR_SUCCESS) {
      SetLastError(answer.error);
      return false;
    }
    service.record.state = answer.state;
  }
  if (service.record.state == SERVICE_STOPPED) service.record.processId = 0;
  return true;
}

// Reads record.state without advancing it, so a status query has to call NextState first. The
// fields not set here are zero.
void FillStatus(const Service& service, LPSERVICE_STATUS status) {
  *status = SERVICE_STATUS{};
  status->dwServiceType = service.record.config.serviceType;
  status->dwCurrentState = service.record.state;
  // A stop is announced as accepted only in the running state, in line with Stop, which by default
  // refuses it in the pending states.
  status->dwControlsAccepted = service.record.state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
}

// Removes a service marked for deletion once nothing holds it and it has stopped (or
// will: answers left unread do not keep it).
void RemoveIfDone(Database& db, const std::wstring& key) {
  // Looked up with find, because the index operator would bring a missing service back as an empty
  // entry.
  auto found = db.services.find(key);
  if (found == db.services.end()) return;
  const Service& service = found->second;
  // Tests settledState rather than record.state, so a service whose stop is under way can go even
  // if nobody queried it to the end.
  if (service.record.markedForDelete && service.openHandles == 0 && service.settledState == SERVICE_STOPPED) {
    db.services.erase(found);
  }
}

// The stop request: the script's answer, or the default of a prompt service.
DWORD Stop(Service& service, LPSERVICE_STATUS status) {
  // A script is obeyed whatever the current state is. Only without one does the state decide:
  // stopped gives "not active", and any state other than running gives "cannot accept".
  winsim::scm::StopScript script;
  if (service.stopScript) {
    script = *service.stopScript;
    // Cleared before its error is looked at, so a scripted refusal is also given only once.
    service.stopScript.reset();
  } else if (service.record.state == SERVICE_STOPPED) {
    script.error = ERROR_SERVICE_NOT_ACTIVE;
  } else if (service.record.state != SERVICE_RUNNING) {
    script.error = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  }
  // On a refusal the state, the waiting answers and the settled state stay as they were. Errors
  // other than the three below leave the caller's status untouched.
  if (script.error != ERROR_SUCCESS) {
    // For these refusals Windows still hands out the current status.
    if (script.error == ERROR_SERVICE_NOT_ACTIVE || script.error == ERROR_SERVICE_CANNOT_ACCEPT_CTRL ||
        script.error == ERROR_INVALID_SERVICE_CONTROL) {
      FillStatus(service, status);
    }
    return script.error;
  }
  service.record.state = script.replyState;
  // Replaces the answers left from an earlier stop instead of adding to them.
  service.answers.assign(script.queries.begin(), script.queries.end());
  service.settledState = script.settledState;
  // The process is only scheduled to end here. Its id stays in the record until a query reports
  // SERVICE_STOPPED, so a caller can still read it while the stop is pending.
  if (service.record.processId != 0 && script.settledState == SERVICE_STOPPED) {
    winsim::process::EndProcessAfter(service.record.processId, script.processExitMs);
  }
  FillStatus(service, status);
  return ERROR_SUCCESS;
}

}  // namespace

namespace winsim::scm {

// Names are matched in lower case, while the configuration keeps its original spelling. Adding a
// name that already exists replaces the entry, script and waiting answers included.
void AddService(const ServiceConfig& config, DWORD state) {
  Database& db = Db();
  std::lock_guard<std::mutex> guard(db.lock);
  Service& service = db.services[detail::Lower(config.name)];
  service = Service{};
  service.record.config = config;
  service.record.state = state;
  // Must equal record.state: with no answers waiting, the next query reports the settled state.
  service.settledState = state;
}

// The service must have been registered before. A second script replaces one not yet used.
void ScriptStop(const std::wstring& name, const StopScript& script) {
  Database& db = Db();
  std::lock_guard<std::mutex> guard(db.lock);
  auto found = db.services.find(detail::Lower(name));
  if (found == db.services.end()) {
    detail::RecordFault("ScriptStop for a service that is not in the database");
    return;
  }
  found->second.stopScript = script;
}

// Gives the service the process id that QueryServiceStatusEx reports and that Stop and
// StopByItself end. Starting a service does not assign one.
void SetServiceProcess(const std::wstring& name, DWORD processId) {
  Database& db = Db();
  std::lock_guard<std::mutex> guard(db.lock);
  auto found = db.services.find(detail::Lower(name));
  if (found == db.services.end()) {
    detail::RecordFault("SetServiceProcess for a service that is not in the database");
    return;
  }
  found->second.record.processId = processId;
}

// A stop nobody requested: it bypasses the stop script and leaves no entry in the recorded
// controls.
void StopByItself(const std::wstring& name) {
  Database& db = Db();
  DWORD processId = 0;
  {
    std::lock_guard<std::mutex> guard(db.lock);
    auto found = db.services.find(detail::Lower(name));
    if (found == db.services.end()) {
      detail::RecordFault("StopByItself for a service that is not in the database");
      return;
    }
    Service& service = found->second;
    // Answers left from a stop request would otherwise still be reported before the stopped state.
    service.answers.clear();
    service.record.state = service.settledState = SERVICE_STOPPED;
    // Copied out before it is cleared, so the process can be ended after the lock is released.
    processId = service.record.processId;
    service.record.processId = 0;
  }
  if (processId != 0) process::EndProcess(processId, 0);
}

// Removes the entry at once, without the mark for deletion or the handle count. An unknown name
// does nothing and records no fault.
void RemoveService(const std::wstring& name) {
  Database& db = Db();
  std::lock_guard<std::mutex> guard(db.lock);
  db.services.erase(detail::Lower(name));
}

// Consulted only when a handle is opened; handles already open keep their rights.
void SetAdministrator(bool administrator) {
  std::lock_guard<std::mutex> guard(Db().lock);
  Db().administrator = administrator;
}

std::optional<ServiceRecord> FindService(const std::wstring& name) {
  Database& db = Db();
  std::lock_guard<std::mutex> guard(db.lock);
  auto found = db.services.find(detail::Lower(name));
  if (found == db.services.end()) return std::nullopt;
  // A copy, so the caller can read it without the lock. Its state is the one last reported, and
  // looking at it uses up no scripted answer.
  return found->second.record;
}

// Like the two functions after it, returns a copy made under the lock, which later calls do not
// change.
std::vector<ManagerOpen> ManagerOpens() {
  std::lock_guard<std::mutex> guard(Db().lock);
  return Db().managerOpens;
}

std::vector<ServiceOpen> ServiceOpens() {
  std::lock_guard<std::mutex> guard(Db().lock);
  return Db().serviceOpens;
}

std::vector<std::wstring> ClosedHandles() {
  std::lock_guard<std::mutex> guard(Db().lock);
  return Db().closed;
}

}  // namespace winsim::scm

using namespace winsim::detail;

extern "C" {

SC_HANDLE WINAPI OpenSCManagerW(LPCWSTR lpMachineName, LPCWSTR lpDatabaseName, DWORD dwDesiredAccess) {
  if (auto e = Enter("OpenSCManagerW")) {
    SetLastError(*e);
    return nullptr;
  }
  Database& db = Db();
  std::lock_guard<std::mutex> guard(db.lock);
  // Recorded before the rights are checked, so refused attempts show up in ManagerOpens too.
  db.managerOpens.push_back({Text(lpMachineName), Text(lpDatabaseName), dwDesiredAccess});
  if (!db.administrator && (dwDesiredAccess & ~kReaderManagerRights) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // The requested rights are stored as they are, even for an administrator: a handle opened with
  // only SC_MANAGER_CONNECT cannot create services later.
  return NewHandle(db, Handle{true, L"", dwDesiredAccess});
}

SC_HANDLE WINAPI CreateServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, LPCWSTR lpDisplayName,
                                DWORD dwDesiredAccess, DWORD dwServiceType, DWORD dwStartType, DWORD dwErrorControl,
                                LPCWSTR lpBinaryPathName, LPCWSTR lpLoadOrderGroup, LPDWORD lpdwTagId,
                                LPCWSTR lpDependencies, LPCWSTR lpServiceStartName, LPCWSTR lpPassword) {
  std::unique_lock<std::mutex> guard;
  // There is no administrator check in this function. SC_MANAGER_CREATE_SERVICE is not among the
  // reader rights, so OpenSCManagerW has already refused it to other callers.
  Handle* manager = BeginCall("CreateServiceW", hSCManager, true, SC_MANAGER_CREATE_SERVICE, guard);
  if (manager == nullptr) return nullptr;
  Database& db = Db();
  if (lpServiceName == nullptr || *lpServiceName == L'\0') {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  if (lpBinaryPathName == nullptr || *lpBinaryPathName == L'\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::wstring key = Lower(lpServiceName);
  auto existing = db.services.find(key);
  if (existing != db.services.end()) {
    // A service marked for deletion still occupies its name, with a different error, until its
    // last handle is closed.
    SetLastError(existing->second.record.markedForDelete ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS);
    return nullptr;
  }
  // Inserted only after all checks have passed, so a refused call leaves no half-filled entry
  // behind.
  Service& service = db.services[key];
  winsim::scm::ServiceConfig& config = service.record.config;
  config.name = lpServiceName;
  // A missing display name falls back to the service name.
  config.displayName = lpDisplayName ? lpDisplayName : lpServiceName;
  config.serviceType = dwServiceType;
  config.startType = dwStartType;
  config.errorControl = dwErrorControl;
  config.binaryPath = lpBinaryPathName;
  config.loadOrderGroup = Text(lpLoadOrderGroup);
  config.tagRequested = lpdwTagId != nullptr;
  config.dependencies = MultiText(lpDependencies);
  config.account = Text(lpServiceStartName);
  config.password = Text(lpPassword);
  service.record.createAccess = dwDesiredAccess;
  return NewHandle(db, Handle{false, key, dwDesiredAccess});
}

SC_HANDLE WINAPI OpenServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, DWORD dwDesiredAccess) {
  std::unique_lock<std::mutex> guard;
  Handle* manager = BeginCall("OpenServiceW", hSCManager, true, SC_MANAGER_CONNECT, guard);
  if (manager == nullptr) return nullptr;
  Database& db = Db();
  if (lpServiceName == nullptr) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  // Recorded before the lookup and the rights check, so ServiceOpens also lists names that do not
  // exist and opens that were refused.
  db.serviceOpens.push_back({lpServiceName, dwDesiredAccess});
  std::wstring key = Lower(lpServiceName);
  // Existence is tested before rights, so a caller without administrator rights learns that a
  // service is missing rather than being denied access.
  if (db.services.find(key) == db.services.end()) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  if (!db.administrator && (dwDesiredAccess & ~kReaderServiceRights) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return NewHandle(db, Handle{false, key, dwDesiredAccess});
}

BOOL WINAPI StartServiceW(SC_HANDLE hService, DWORD dwNumServiceArgs, LPCWSTR* lpServiceArgVectors) {
  std::unique_lock<std::mutex> guard;
  Service* found = BeginServiceCall("StartServiceW", hService, SERVICE_START, guard);
  if (found == nullptr) return FALSE;
  Service& service = *found;
  // Whether the array was null is noted separately, since a null array and an empty one both give
  // no arguments.
  winsim::scm::StartRequest request{dwNumServiceArgs, lpServiceArgVectors == nullptr, {}};
  for (DWORD i = 0; lpServiceArgVectors != nullptr && i < dwNumServiceArgs; ++i) {
    request.arguments.push_back(lpServiceArgVectors[i] ? lpServiceArgVectors[i] : L"");
  }
  // Kept before the checks below, so the record holds refused starts as well.
  service.record.starts.push_back(request);
  if (service.record.markedForDelete) {
    SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
    return FALSE;
  }
  if (service.record.state != SERVICE_STOPPED) {
    SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
    return FALSE;
  }
  // Both are set: if settledState stayed at SERVICE_STOPPED, the next query without a waiting
  // answer would report the service stopped again.
  service.record.state = service.settledState = SERVICE_RUNNING;
  return TRUE;
}

BOOL WINAPI ControlService(SC_HANDLE hService, DWORD dwControl, LPSERVICE_STATUS lpServiceStatus) {
  // The right depends on the control. Every code other than stop and interrogate needs
  // SERVICE_PAUSE_CONTINUE, so without that right it fails with access denied before reaching the
  // switch.
  DWORD needed = dwControl == SERVICE_CONTROL_STOP          ? SERVICE_STOP
                 : dwControl == SERVICE_CONTROL_INTERROGATE ? SERVICE_INTERROGATE
                                                            : SERVICE_PAUSE_CONTINUE;
  std::unique_lock<std::mutex> guard;
  Service* found = BeginServiceCall("ControlService", hService, needed, guard);
  if (found == nullptr) return FALSE;
  Service& service = *found;
  if (lpServiceStatus == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Each control that gets past the handle, rights and pointer checks is recorded, whether or not
  // it succeeds.
  service.record.controls.push_back(dwControl);
  // The default case leaves this value standing, which makes every other control fail.
  DWORD error = ERROR_INVALID_SERVICE_CONTROL;
  switch (dwControl) {
    case SERVICE_CONTROL_STOP:
      error = Stop(service, lpServiceStatus);
      break;
    case SERVICE_CONTROL_INTERROGATE:
      FillStatus(service, lpServiceStatus);
      // Interrogating reports the last known state and uses up no scripted answer. For a stopped
      // service the status is filled in although the call fails.
      error = service.record.state == SERVICE_STOPPED ? ERROR_SERVICE_NOT_ACTIVE : ERROR_SUCCESS;
      break;
    default:
      // Pausing is not simulated: no service here accepts it.
      FillStatus(service, lpServiceStatus);
      break;
  }
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI QueryServiceStatus(SC_HANDLE hService, LPSERVICE_STATUS lpServiceStatus) {
  std::unique_lock<std::mutex> guard;
  Service* found = BeginServiceCall("QueryServiceStatus", hService, SERVICE_QUERY_STATUS, guard);
  if (found == nullptr) return FALSE;
  Service& service = *found;
  // Tested before NextState, so a call with a bad pointer does not use up an answer.
  if (lpServiceStatus == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // NextState has already set the last error from the script.
  if (!NextState(service)) return FALSE;
  FillStatus(service, lpServiceStatus);
  return TRUE;
}

BOOL WINAPI QueryServiceStatusEx(SC_HANDLE hService, SC_STATUS_TYPE InfoLevel, LPBYTE lpBuffer, DWORD cbBufSize,
                                 LPDWORD pcbBytesNeeded) {
  std::unique_lock<std::mutex> guard;
  Service* found = BeginServiceCall("QueryServiceStatusEx", hService, SERVICE_QUERY_STATUS, guard);
  if (found == nullptr) return FALSE;
  Service& service = *found;
  if (InfoLevel != SC_STATUS_PROCESS_INFO) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  if (pcbBytesNeeded == nullptr) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  *pcbBytesNeeded = sizeof(SERVICE_STATUS_PROCESS);
  // The needed size is written before this test, so a caller may ask for it with a null buffer.
  // Such a probe returns before NextState and uses up no answer.
  if (lpBuffer == nullptr || cbBufSize < sizeof(SERVICE_STATUS_PROCESS)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (!NextState(service)) return FALSE;
  SERVICE_STATUS status;
  FillStatus(service, &status);
  SERVICE_STATUS_PROCESS result = {};
  result.dwServiceType = status.dwServiceType;
  result.dwCurrentState = status.dwCurrentState;
  result.dwControlsAccepted = status.dwControlsAccepted;
  result.dwProcessId = service.record.processId;
  // The caller's buffer is a plain byte pointer with no promised alignment, so the finished record
  // is copied in.
  std::memcpy(lpBuffer, &result, sizeof(result));
  return TRUE;
}

// The configuration with its texts behind the record, in the caller's buffer, as
// Windows lays it out; a buffer too small fails with the size it needs.
BOOL WINAPI QueryServiceConfigW(SC_HANDLE hService, LPQUERY_SERVICE_CONFIGW lpServiceConfig, DWORD cbBufSize,
                                LPDWORD pcbBytesNeeded) {
  std::unique_lock<std::mutex> guard;
  Service* found = BeginServiceCall("QueryServiceConfigW", hService, SERVICE_QUERY_CONFIG, guard);
  if (found == nullptr) return FALSE;
  const winsim::scm::ServiceConfig& config = found->record.config;
  if (pcbBytesNeeded == nullptr) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  // The order matters: index 2 is the dependency list, treated specially in both loops below, and
  // placed[] uses the same positions. Without dependencies two nulls stand in, an empty
  // double-null-ended list.
  const std::wstring texts[] = {config.binaryPath, config.loadOrderGroup.value_or(L""),
                                config.dependencies.value_or(std::wstring(2, L'\0')), config.account.value_or(L""),
                                config.displayName};
  // With path "a.exe", display name "Demo" and nothing else set, the texts take 6 + 1 + 2 + 1 + 5
  // = 15 characters, or 30 bytes on top of the record.
  size_t needed = sizeof(QUERY_SERVICE_CONFIGW);
  for (const std::wstring& text : texts) {
    // A dependency list carries its own nulls; every other text gets one.
    needed += (text.size() + (&text == &texts[2] ? 0 : 1)) * sizeof(WCHAR);
  }
  *pcbBytesNeeded = static_cast<DWORD>(needed);
  if (lpServiceConfig == nullptr || cbBufSize < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  auto* next = reinterpret_cast<WCHAR*>(reinterpret_cast<BYTE*>(lpServiceConfig) + sizeof(QUERY_SERVICE_CONFIGW));
  LPWSTR placed[5];
  for (size_t i = 0; i < 5; ++i) {
    placed[i] = next;
    // Copies by length, because a string copy would stop at the first null inside the dependency
    // list. For the other texts the extra character is the terminator from c_str().
    std::wmemcpy(next, texts[i].c_str(), texts[i].size() + (i == 2 ? 0 : 1));
    next += texts[i].size() + (i == 2 ? 0 : 1);
  }
  lpServiceConfig->dwServiceType = config.serviceType;
  lpServiceConfig->dwStartType = config.startType;
  lpServiceConfig->dwErrorControl = config.errorControl;
  lpServiceConfig->lpBinaryPathName = placed[0];
  lpServiceConfig->lpLoadOrderGroup = placed[1];
  lpServiceConfig->dwTagId = 0;
  lpServiceConfig->lpDependencies = placed[2];
  lpServiceConfig->lpServiceStartName = placed[3];
  lpServiceConfig->lpDisplayName = placed[4];
  return TRUE;
}

// Only sets the mark. The handle used for this call is itself still open, so the removal is left
// to RemoveIfDone when handles are closed. Until then StartServiceW and CreateServiceW refuse the
// service.
BOOL WINAPI DeleteService(SC_HANDLE hService) {
  std::unique_lock<std::mutex> guard;
  Service* found = BeginServiceCall("DeleteService", hService, DELETE, guard);
  if (found == nullptr) return FALSE;
  Service& service = *found;
  if (service.record.markedForDelete) {
    SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
    return FALSE;
  }
  service.record.markedForDelete = true;
  return TRUE;
}

// The description and the recovery actions, with Windows' rules: a null member leaves
// its part unchanged, an empty text or an empty action list removes it, and restart
// actions need the right to start the service besides the right to change it.
BOOL WINAPI ChangeServiceConfig2W(SC_HANDLE hService, DWORD dwInfoLevel, LPVOID lpInfo) {
  std::unique_lock<std::mutex> guard;
  // Uses BeginCall instead of BeginServiceCall because the handle's own rights are needed again
  // for restart actions.
  Handle* handle = BeginCall("ChangeServiceConfig2W", hService, false, SERVICE_CHANGE_CONFIG, guard);
  if (handle == nullptr) return FALSE;
  const DWORD access = handle->access;
  winsim::scm::ServiceRecord& record = Db().services[handle->key].record;
  if (dwInfoLevel != SERVICE_CONFIG_DESCRIPTION && dwInfoLevel != SERVICE_CONFIG_FAILURE_ACTIONS) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  if (lpInfo == nullptr) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  if (dwInfoLevel == SERVICE_CONFIG_DESCRIPTION) {
    const auto* info = static_cast<const SERVICE_DESCRIPTIONW*>(lpInfo);
    if (info->lpDescription != nullptr) {
      record.description = *info->lpDescription == L'\0' ? std::nullopt : Text(info->lpDescription);
    }
    // Recorded even when a null description changed nothing; the list shows successful calls, not
    // differences.
    record.configChanges.push_back(dwInfoLevel);
    return TRUE;
  }

  const auto* info = static_cast<const SERVICE_FAILURE_ACTIONSW*>(lpInfo);
  // Works on a copy, so a restart action refused halfway through leaves the stored settings
  // unchanged.
  winsim::scm::FailureActions stored = record.failureActions.value_or(winsim::scm::FailureActions{});
  // The reset period belongs to the action list: with a null list both keep their old values and
  // dwResetPeriod is ignored. A non-null list with a count of zero clears the actions and sets the
  // period to 0.
  if (info->lpsaActions != nullptr) {
    std::vector<winsim::scm::RecoveryAction> actions;
    for (DWORD i = 0; i < info->cActions; ++i) {
      const SC_ACTION& action = info->lpsaActions[i];
      if (action.Type == SC_ACTION_RESTART && (access & SERVICE_START) == 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
      }
      actions.push_back({static_cast<DWORD>(action.Type), action.Delay});
    }
    stored.actions = actions;
    stored.resetPeriodS = actions.empty() ? 0 : info->dwResetPeriod;
  }
  if (info->lpRebootMsg != nullptr) {
    stored.rebootMessage = *info->lpRebootMsg == L'\0' ? std::nullopt : Text(info->lpRebootMsg);
  }
  if (info->lpCommand != nullptr) {
    stored.command = *info->lpCommand == L'\0' ? std::nullopt : Text(info->lpCommand);
  }
  // When the last part has been removed, the whole setting goes back to "none", the same as for a
  // service that never had one.
  if (stored.actions.empty() && !stored.rebootMessage && !stored.command) {
    record.failureActions.reset();
  } else {
    record.failureActions = stored;
  }
  record.configChanges.push_back(dwInfoLevel);
  return TRUE;
}

BOOL WINAPI CloseServiceHandle(SC_HANDLE hSCObject) {
  if (auto e = Enter("CloseServiceHandle")) {
    SetLastError(*e);
    return FALSE;
  }
  Database& db = Db();
  std::lock_guard<std::mutex> guard(db.lock);
  // Either kind of handle is accepted and no rights are needed, so BeginCall is not used.
  auto found = db.handles.find(reinterpret_cast<uintptr_t>(hSCObject));
  if (found == db.handles.end()) {
    RecordFault("CloseServiceHandle on a handle that is not open");
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Copied because erasing the entry invalidates the iterator, and the key is still needed below.
  Handle handle = found->second;
  db.handles.erase(found);
  Release(winsim::resource::kServiceHandle);
  if (handle.manager) {
    db.closed.push_back(L"manager");
    return TRUE;
  }
  Service& service = db.services[handle.key];
  // The name is noted before RemoveIfDone, which may erase the service it is read from.
  db.closed.push_back(L"service " + service.record.config.name);
  // Must come before RemoveIfDone, which looks for a count of zero. With two handles open on a
  // marked and stopped service, the first close leaves 1 and the service stays; the second leaves
  // 0 and it is removed.
  --service.openHandles;
  RemoveIfDone(db, handle.key);
  return TRUE;
}

}  // extern "C"
