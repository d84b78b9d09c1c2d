// Stands for the least a Windows service process can do between a stop request and its
// end: it registers its control handler, reports RUNNING, and on a stop reports STOPPED
// from its service thread and returns, so that the dispatcher returns and the process
// exits. Under Wine, the time from its STOPPED to the end of its process is the floor
// that Tolmaric.exe's own figure is set against (bench/wine-stop-bench).
#include <windows.h>

namespace {

const wchar_t kServiceName[] = L"TolmaricReference";

SERVICE_STATUS_HANDLE g_hStatus = nullptr;
HANDLE g_hStop = nullptr;

void Report(DWORD state, DWORD checkPoint) {
  SERVICE_STATUS status = {};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  status.dwCheckPoint = checkPoint;
  SetServiceStatus(g_hStatus, &status);
}

DWORD WINAPI Handler(DWORD control, DWORD, LPVOID, LPVOID) {
  if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
    Report(SERVICE_STOP_PENDING, 1);
    SetEvent(g_hStop);
  }
  return NO_ERROR;
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
  g_hStatus = RegisterServiceCtrlHandlerExW(kServiceName, Handler, nullptr);
  if (g_hStatus == nullptr) return;
  Report(SERVICE_RUNNING, 0);
  WaitForSingleObject(g_hStop, INFINITE);
  Report(SERVICE_STOPPED, 0);
}

}  // namespace

int wmain() {
  g_hStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (g_hStop == nullptr) return 1;
  SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(kServiceName), ServiceMain}, {nullptr, nullptr}};
  BOOL dispatched = StartServiceCtrlDispatcherW(table);
  CloseHandle(g_hStop);
  return dispatched ? 0 : 1;
}
