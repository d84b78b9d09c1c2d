#include "InstalledService.h"

#include <vector>

#include "ProductRules.h"
#include "SetupText.h"

namespace {

constexpr DWORD kPollMs = 250;
constexpr DWORD kStopPolls = SERVICE_STOP_WAIT_S * 1000 / kPollMs;
// A deleted service leaves the database once the last handle to it is closed.
constexpr DWORD kGoneWaitS = 10;
constexpr DWORD kGonePolls = kGoneWaitS * 1000 / kPollMs;
// A service that StartServiceW has started reports RUNNING within its start-up, which
// for Tolmaric takes a few milliseconds: looked at every millisecond, for at most the
// start wait.
constexpr DWORD kStartPollMs = 1;
constexpr DWORD kStartWaitS = 30;
constexpr DWORD kStartPolls = kStartWaitS * 1000 / kStartPollMs;
// QUERY_SERVICE_CONFIGW with its strings: never more than 8 KiB.
constexpr DWORD kConfigSize = 8192;
// How often the process is opened again when the service changed its process meanwhile.
constexpr int kProcessOpenTries = 3;

// The state and process id of the service; false when they cannot be read.
bool QueryProcess(SC_HANDLE hService, SERVICE_STATUS_PROCESS& status) {
  DWORD cbNeeded = 0;
  return QueryServiceStatusEx(hService, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof(status),
                              &cbNeeded) != FALSE;
}

bool IsPending(DWORD dwState) {
  return dwState == SERVICE_START_PENDING || dwState == SERVICE_STOP_PENDING || dwState == SERVICE_CONTINUE_PENDING ||
         dwState == SERVICE_PAUSE_PENDING;
}

std::wstring WithError(const std::wstring& what, DWORD dwError) { return what + L" (error " + Decimal(dwError) + L")"; }

// The process the service runs in while it runs, opened and then confirmed: the service
// still runs in the process of that id after the open, so the id cannot have passed to
// another process (an id stays taken while its process runs). `status` is the last
// state read. An empty handle with `dwError` 0 means the service no longer runs in a
// process (it stopped meanwhile); with `dwError` set, that process cannot be opened.
KernelHandle OpenConfirmedProcess(SC_HANDLE hService, SERVICE_STATUS_PROCESS& status, DWORD& dwError) {
  dwError = 0;
  for (int attempt = 0; attempt < kProcessOpenTries; ++attempt) {
    if (status.dwCurrentState == SERVICE_STOPPED || status.dwProcessId == 0) return KernelHandle();
    const DWORD dwProcessId = status.dwProcessId;
    KernelHandle process(OpenProcess(SYNCHRONIZE, FALSE, dwProcessId));
    DWORD dwOpenError = process ? 0 : GetLastError();
    if (!QueryProcess(hService, status)) {
      status.dwCurrentState = 0;
      return KernelHandle();
    }
    if (status.dwCurrentState != SERVICE_STOPPED && status.dwProcessId == dwProcessId) {
      if (!process) dwError = dwOpenError;
      return process;
    }
    // Stopped, or started again in another process, in between: the handle may name
    // some other process, so it goes, and the service's state decides again.
  }
  return KernelHandle();
}

}  // namespace

SC_HANDLE CServiceManager::Get() {
  if (!m_manager) m_manager.reset(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  return m_manager.get();
}

ServiceStop StopInstalledService(CServiceManager& manager) {
  KernelHandle process;
  if (manager.Get() == nullptr) {
    return {ServiceStop::Result::NotStopped, WithError(L"the service manager cannot be opened", GetLastError())};
  }
  ServiceHandle service(OpenServiceW(manager.Get(), SERVICE_NAME, SERVICE_QUERY_STATUS | SERVICE_STOP));
  if (!service) {
    DWORD dwError = GetLastError();
    if (dwError == ERROR_SERVICE_DOES_NOT_EXIST) return {ServiceStop::Result::Absent, L""};
    return {ServiceStop::Result::NotStopped, WithError(L"the service cannot be opened", dwError)};
  }

  SERVICE_STATUS_PROCESS status = {};
  for (DWORD dwPoll = 0;; ++dwPoll) {
    if (!QueryProcess(service.get(), status)) status.dwCurrentState = 0;
    if (!IsPending(status.dwCurrentState)) break;
    if (dwPoll == kStopPolls) {
      return {ServiceStop::Result::NotStopped, L"it is still starting or stopping after " +
                                                   Decimal(SERVICE_STOP_WAIT_S) + L" s (state " +
                                                   Decimal(status.dwCurrentState) + L")"};
    }
    Sleep(kPollMs);
  }
  if (status.dwCurrentState == 0) return {ServiceStop::Result::NotStopped, L"its state cannot be read"};
  if (status.dwCurrentState == SERVICE_STOPPED) return {ServiceStop::Result::Stopped, L""};

  // Running or paused: its process is held from now on, so that the wait below is on it.
  DWORD dwOpenError = 0;
  process = OpenConfirmedProcess(service.get(), status, dwOpenError);
  const DWORD dwProcessId = status.dwProcessId;
  if (status.dwCurrentState == 0) return {ServiceStop::Result::NotStopped, L"its state cannot be read"};
  if (dwOpenError != 0) {
    return {ServiceStop::Result::NotStopped,
            WithError(L"its process " + Decimal(dwProcessId) + L" cannot be opened", dwOpenError)};
  }
  if (status.dwCurrentState != SERVICE_STOPPED) {
    // A refused request shows as a stop that never comes.
    SERVICE_STATUS ignored = {};
    ControlService(service.get(), SERVICE_CONTROL_STOP, &ignored);
    for (DWORD dwPoll = 1;; ++dwPoll) {
      Sleep(kPollMs);
      if (!QueryProcess(service.get(), status)) status.dwCurrentState = 0;
      if (status.dwCurrentState == SERVICE_STOPPED) break;
      if (dwPoll == kStopPolls) {
        return {ServiceStop::Result::NotStopped, L"it did not stop within " + Decimal(SERVICE_STOP_WAIT_S) +
                                                     L" s (state " + Decimal(status.dwCurrentState) + L")"};
      }
    }
  }
  if (process && WaitForSingleObject(process.get(), kServiceProcessExitMs) != WAIT_OBJECT_0) {
    return {ServiceStop::Result::NotStopped, L"its process " + Decimal(dwProcessId) + L" did not end within " +
                                                 Decimal(kServiceProcessExitMs / 1000) + L" s"};
  }
  return {ServiceStop::Result::Stopped, L""};
}

std::wstring WaitServiceGone(CServiceManager& manager) {
  if (manager.Get() == nullptr) return WithError(L"the service manager cannot be opened", GetLastError());
  for (DWORD dwPoll = 1; dwPoll <= kGonePolls; ++dwPoll) {
    ServiceHandle service(OpenServiceW(manager.Get(), SERVICE_NAME, SERVICE_QUERY_STATUS));
    if (!service) {
      DWORD dwError = GetLastError();
      if (dwError == ERROR_SERVICE_DOES_NOT_EXIST) return L"gone";
      return WithError(L"the service cannot be opened", dwError);
    }
    // Its own handle must not keep a deleted service in the database.
    service.reset();
    Sleep(kPollMs);
  }
  return L"it is still registered after " + Decimal(kGoneWaitS) + L" s";
}

std::wstring WaitServiceRunningFrom(CServiceManager& manager, const std::wstring& program) {
  const std::wstring name = std::wstring(L"the ") + SERVICE_NAME + L" service";
  if (manager.Get() == nullptr) return WithError(L"the service manager cannot be opened", GetLastError());
  ServiceHandle service(OpenServiceW(manager.Get(), SERVICE_NAME, SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG));
  if (!service) {
    DWORD dwError = GetLastError();
    if (dwError == ERROR_SERVICE_DOES_NOT_EXIST) return name + L" is not registered";
    return WithError(name + L" cannot be opened", dwError);
  }
  // Held as records of the structure, so that the buffer has its alignment.
  std::vector<QUERY_SERVICE_CONFIGW> buffer(kConfigSize / sizeof(QUERY_SERVICE_CONFIGW) + 1);
  DWORD cbNeeded = 0;
  if (!QueryServiceConfigW(service.get(), buffer.data(), static_cast<DWORD>(buffer.size() * sizeof(buffer[0])),
                           &cbNeeded)) {
    return WithError(L"the configuration of " + name + L" cannot be read", GetLastError());
  }
  const std::wstring registered = buffer[0].lpBinaryPathName ? buffer[0].lpBinaryPathName : L"";
  const std::wstring expected = Quoted(program);
  if (CompareStringOrdinal(registered.c_str(), static_cast<int>(registered.size()), expected.c_str(),
                           static_cast<int>(expected.size()), TRUE) != CSTR_EQUAL) {
    return name + L" is registered for " + registered + L", not for " + expected;
  }
  for (DWORD dwPoll = 0;; ++dwPoll) {
    SERVICE_STATUS_PROCESS status = {};
    if (!QueryProcess(service.get(), status)) return L"the state of " + name + L" cannot be read";
    if (status.dwCurrentState == SERVICE_RUNNING) return L"running";
    if (status.dwCurrentState != SERVICE_START_PENDING) {
      return name + L" is not running (state " + Decimal(status.dwCurrentState) + L")";
    }
    if (dwPoll == kStartPolls) return name + L" is still starting after " + Decimal(kStartWaitS) + L" s";
    Sleep(kStartPollMs);
  }
}

KernelHandle OpenServiceProcess(CServiceManager& manager) {
  if (manager.Get() == nullptr) return KernelHandle();
  ServiceHandle service(OpenServiceW(manager.Get(), SERVICE_NAME, SERVICE_QUERY_STATUS));
  if (!service) return KernelHandle();
  SERVICE_STATUS_PROCESS status = {};
  if (!QueryProcess(service.get(), status)) return KernelHandle();
  DWORD dwError = 0;
  return OpenConfirmedProcess(service.get(), status, dwError);
}
