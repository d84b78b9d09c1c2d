#include "ServiceWatch.h"

#include <vector>

#include "ActionLog.h"
#include "ProductRules.h"

namespace {

constexpr DWORD kPollMs = 100;
// As the EXE's upgrade waits for the stopped service's process: its program file can be
// replaced or deleted only once it has ended.
constexpr DWORD kProcessEndMs = 15000;

std::wstring StateName(DWORD dwState) {
  switch (dwState) {
    case SERVICE_STOPPED:
      return L"STOPPED";
    case SERVICE_START_PENDING:
      return L"START_PENDING";
    case SERVICE_STOP_PENDING:
      return L"STOP_PENDING";
    case SERVICE_RUNNING:
      return L"RUNNING";
    case SERVICE_CONTINUE_PENDING:
      return L"CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING:
      return L"PAUSE_PENDING";
    case SERVICE_PAUSED:
      return L"PAUSED";
    default:
      return std::to_wstring(dwState);
  }
}

ServiceCheck Failed(std::wstring text) { return {false, std::move(text)}; }

// Image paths compare as Windows compares file names: ignoring case.
bool SamePath(const std::wstring& a, LPCWSTR b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b, -1, TRUE) == CSTR_EQUAL;
}

}  // namespace

ServiceCheck WaitForRunningService(const std::wstring& programPath, DWORD dwTimeoutMs) {
  std::wstring service = std::wstring(L"The service ") + SERVICE_NAME;
  ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return Failed(L"OpenSCManager failed with " + ErrorText(GetLastError()) + L".");
  ServiceHandle handle(OpenServiceW(manager.get(), SERVICE_NAME, SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS));
  if (!handle)
    return Failed(service + L" is not registered: OpenService failed with " + ErrorText(GetLastError()) + L".");

  DWORD cbNeeded = 0;
  QueryServiceConfigW(handle.get(), nullptr, 0, &cbNeeded);
  std::vector<BYTE> buffer(cbNeeded > 0 ? cbNeeded : sizeof(QUERY_SERVICE_CONFIGW));
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  if (!QueryServiceConfigW(handle.get(), config, static_cast<DWORD>(buffer.size()), &cbNeeded)) {
    return Failed(service + L"'s configuration cannot be read: QueryServiceConfig failed with " +
                  ErrorText(GetLastError()) + L".");
  }
  std::wstring expected = L"\"" + programPath + L"\"";
  if (config->lpBinaryPathName == nullptr || !SamePath(expected, config->lpBinaryPathName)) {
    return Failed(service + L" is registered for " +
                  (config->lpBinaryPathName ? config->lpBinaryPathName : L"no program") + L", not for " + expected +
                  L".");
  }

  SERVICE_STATUS status = {};
  for (DWORD dwWaited = 0;; dwWaited += kPollMs) {
    if (!QueryServiceStatus(handle.get(), &status)) {
      return Failed(service + L"'s state cannot be read: QueryServiceStatus failed with " + ErrorText(GetLastError()) +
                    L".");
    }
    if (status.dwCurrentState != SERVICE_START_PENDING || dwWaited >= dwTimeoutMs) break;
    Sleep(kPollMs);
  }
  if (status.dwCurrentState != SERVICE_RUNNING) {
    return Failed(service + L" is " + StateName(status.dwCurrentState) + L", not RUNNING (its exit code " +
                  std::to_wstring(status.dwWin32ExitCode) + L"); the Application event log has its entries.");
  }
  return {true, service + L" runs from " + expected + L"."};
}

ServiceCheck WaitForServiceGone(const KernelHandle& serviceProcess, DWORD dwTimeoutMs) {
  std::wstring service = std::wstring(L"The service ") + SERVICE_NAME;
  ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return Failed(L"OpenSCManager failed with " + ErrorText(GetLastError()) + L".");
  DWORD dwWaited = 0;
  for (;; dwWaited += kPollMs) {
    ServiceHandle handle(OpenServiceW(manager.get(), SERVICE_NAME, SERVICE_QUERY_STATUS));
    DWORD dwError = handle ? ERROR_SUCCESS : GetLastError();
    if (!handle && dwError == ERROR_SERVICE_DOES_NOT_EXIST) break;
    if (!handle && dwError != ERROR_SERVICE_MARKED_FOR_DELETE) {
      return Failed(service + L" cannot be looked at: OpenService failed with " + ErrorText(dwError) + L".");
    }
    if (dwWaited >= dwTimeoutMs) return Failed(service + L" is still registered.");
    Sleep(kPollMs);
  }
  if (serviceProcess) {
    if (WaitForSingleObject(serviceProcess.get(), kProcessEndMs) != WAIT_OBJECT_0) {
      return Failed(service + L" is removed, but its process has not ended.");
    }
  }
  return {true, service + L" is removed and its process has ended."};
}
