// wine-stop-timer SERVICE [START_WAIT_MS]: stops a running own-process service and says
// how long it took, as the service manager and the system see it: the stop request's
// answer, the STOPPED report, and the end of the service's process (its handle
// signalled). Waits up to START_WAIT_MS (default 20000) for the service to be RUNNING
// first. Prints one line:
//   pid P control_ms C stopped_ms S exited_ms E stopped_at T
// with times in milliseconds after the stop request was sent, and T the moment of the
// STOPPED report in seconds since 1970 (the system's clock, which under Wine is the host's),
// so that the caller can set what it sees of the process against it. Exit code 0, or 1
// with the reason on standard error.
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

const DWORD kPollMs = 2;
const DWORD kStopWaitMs = 60000;

double MillisecondsSince(const LARGE_INTEGER& start) {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart - start.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

double SecondsSince1970() {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  ULARGE_INTEGER ticks;
  ticks.LowPart = now.dwLowDateTime;
  ticks.HighPart = now.dwHighDateTime;
  const ULONGLONG kTicksFrom1601To1970 = 116444736000000000ULL;
  return static_cast<double>(ticks.QuadPart - kTicksFrom1601To1970) / 1e7;
}

int Fail(const char* what) {
  std::fprintf(stderr, "wine-stop-timer: %s failed w/err 0x%08lx\n", what, static_cast<unsigned long>(GetLastError()));
  return 1;
}

bool Query(SC_HANDLE service, SERVICE_STATUS_PROCESS& status) {
  DWORD needed = 0;
  return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof(status),
                              &needed) != FALSE;
}

int Time(SC_HANDLE service, DWORD startWaitMs) {
  SERVICE_STATUS_PROCESS status = {};
  for (DWORD waited = 0;; waited += kPollMs) {
    if (!Query(service, status)) return Fail("QueryServiceStatusEx");
    if (status.dwCurrentState == SERVICE_RUNNING) break;
    if (waited >= startWaitMs) {
      std::fprintf(stderr, "wine-stop-timer: the service is in state %lu, not RUNNING\n",
                   static_cast<unsigned long>(status.dwCurrentState));
      return 1;
    }
    Sleep(kPollMs);
  }
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, status.dwProcessId);
  if (process == nullptr) return Fail("OpenProcess");

  LARGE_INTEGER start;
  QueryPerformanceCounter(&start);
  SERVICE_STATUS answer = {};
  if (!ControlService(service, SERVICE_CONTROL_STOP, &answer)) {
    CloseHandle(process);
    return Fail("ControlService");
  }
  const double controlMs = MillisecondsSince(start);
  double stoppedMs = -1;
  double stoppedAt = 0;
  while (MillisecondsSince(start) < kStopWaitMs) {
    SERVICE_STATUS_PROCESS now = {};
    if (!Query(service, now)) break;
    if (now.dwCurrentState == SERVICE_STOPPED) {
      stoppedMs = MillisecondsSince(start);
      stoppedAt = SecondsSince1970();
      break;
    }
    Sleep(kPollMs);
  }
  const DWORD waited = WaitForSingleObject(process, kStopWaitMs);
  const double exitedMs = waited == WAIT_OBJECT_0 ? MillisecondsSince(start) : -1;
  CloseHandle(process);
  if (stoppedMs < 0 || exitedMs < 0) {
    std::fprintf(stderr, "wine-stop-timer: no %s within %lu ms\n", stoppedMs < 0 ? "STOPPED" : "process end",
                 static_cast<unsigned long>(kStopWaitMs));
    return 1;
  }
  std::printf("pid %lu control_ms %.1f stopped_ms %.1f exited_ms %.1f stopped_at %.6f\n",
              static_cast<unsigned long>(status.dwProcessId), controlMs, stoppedMs, exitedMs, stoppedAt);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t* argv[]) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: wine-stop-timer SERVICE [START_WAIT_MS]\n");
    return 1;
  }
  const DWORD startWaitMs = argc > 2 ? static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)) : 20000;
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return Fail("OpenSCManager");
  SC_HANDLE service = OpenServiceW(manager, argv[1], SERVICE_STOP | SERVICE_QUERY_STATUS);
  if (service == nullptr) {
    CloseServiceHandle(manager);
    return Fail("OpenService");
  }
  const int result = Time(service, startWaitMs);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return result;
}
