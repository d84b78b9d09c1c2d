// rigprobe: does with the rig what the product's service will do, and says what
// worked. Run by hand it checks from a console process; with --as-service it
// installs itself as a service, lets Wine's service manager run the same checks
// and prints their report, because loading and device access may differ there.
#include <windows.h>

#include "../common/RigFailure.h"
#include "../common/WindowsVersion.h"
#include "DriverListChecks.h"
#include "ProbeReport.h"
#include "ResourceChecks.h"
#include "ResourceHolders.h"
#include "SwitchChecks.h"
#include "WlanChecks.h"

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace rig {
namespace {

constexpr wchar_t kServiceName[] = L"RigProbe";
constexpr DWORD kServiceRunLimitMs = 60000;
constexpr unsigned kDefaultAdapters = 2;

// The service entry points get no context argument, so wmain passes its parsed arguments to
// ServiceMain through these variables.
unsigned s_expectedAdapters = kDefaultAdapters;
const wchar_t *s_serviceLog = nullptr;
SERVICE_STATUS_HANDLE s_statusHandle = nullptr;

// Runs the groups of checks one after another. A RigFailure from the first or second group becomes
// one failed check, so the groups after it still run.
unsigned RunChecks(FILE *out) {
  ProbeReport report(out);
  try {
    CheckSwitchDevice(report);
  } catch (const RigFailure &failure) {
    report.Expect(false, L"switch device", DescribeFailure(failure));
  }
  try {
    CheckWlanApi(report, s_expectedAdapters);
  } catch (const RigFailure &failure) {
    report.Expect(false, L"WLAN API", DescribeFailure(failure));
  }
  CheckDriverList(report);
  report.Finish();
  return report.Failures();
}

// The service manager heeds the specific exit code only when the general one is
// ERROR_SERVICE_SPECIFIC_ERROR. Three failed checks therefore give 1066 and 3, and none gives 0
// and 0.
void ReportServiceState(DWORD state, unsigned failures) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = 0;
  status.dwWin32ExitCode = failures == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
  status.dwServiceSpecificExitCode = failures;
  SetServiceStatus(s_statusHandle, &status);
}

DWORD WINAPI ServiceControl(DWORD, DWORD, void *, void *) {
  return NO_ERROR;  // the checks end by themselves; nothing to stop
}

void WINAPI ServiceMain(DWORD, wchar_t **) {
  s_statusHandle = RegisterServiceCtrlHandlerExW(kServiceName, ServiceControl, nullptr);
  if (s_statusHandle == nullptr) return;
  ReportServiceState(SERVICE_RUNNING, 0);
  // Starts at 1 so that a log that cannot be opened ends the service as failed, not as passed.
  unsigned failures = 1;
  FILE *log = _wfopen(s_serviceLog, L"w");
  if (log != nullptr) {
    failures = RunChecks(log);
    // Closed before the stopped state is reported, because RunAsService reads the file as soon as
    // it sees that state.
    fclose(log);
  }
  ReportServiceState(SERVICE_STOPPED, failures);
}

// The dispatcher returns only after the service has stopped, or fails at once when the process was
// not started by the service manager.
int RunServiceMain() {
  SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t *>(kServiceName), ServiceMain}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}

void PrintFile(const std::wstring &path) {
  FILE *file = _wfopen(path.c_str(), L"r");
  if (file == nullptr) {
    fwprintf(stderr, L"rigprobe: the service wrote no report to %ls\n", path.c_str());
    return;
  }
  // A line longer than 1023 characters is copied in several pieces, which come out joined again.
  wchar_t line[1024];
  while (fgetws(line, 1024, file) != nullptr) fputws(line, stdout);
  fclose(file);
}

// Installs this program as a service, runs it to the end and removes it again.
int RunAsService() {
  wchar_t self[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  // A length equal to MAX_PATH means that the path was cut off, so it counts as a failure like 0.
  Check(length > 0 && length < MAX_PATH, L"GetModuleFileNameW");
  wchar_t windows[MAX_PATH];
  UINT windowsLength = GetWindowsDirectoryW(windows, MAX_PATH);
  Check(windowsLength > 0 && windowsLength < MAX_PATH, L"GetWindowsDirectoryW");
  std::wstring log = std::wstring(windows) + L"\\Temp\\rigprobe-service.log";
  // Removes the report of an earlier run, which would otherwise be printed as this one's if the
  // service wrote nothing.
  DeleteFileW(log.c_str());
  // Gives the new process the four arguments that wmain expects of the service form: program,
  // --service-main, log path and adapter count. The quotes keep paths with spaces in one piece.
  std::wstring command =
      L"\"" + std::wstring(self) + L"\" --service-main \"" + log + L"\" " + std::to_wstring(s_expectedAdapters);

  ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
  Check(manager.valid(), L"OpenSCManagerW");
  // Asks only for the rights used below: start, query and delete. A service of this name that
  // still exists makes the creation fail.
  ServiceHandle service(CreateServiceW(manager.get(), kServiceName, kServiceName,
                                       SERVICE_START | SERVICE_QUERY_STATUS | DELETE, SERVICE_WIN32_OWN_PROCESS,
                                       SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, command.c_str(), nullptr, nullptr,
                                       nullptr, nullptr, nullptr));
  Check(service.valid(), L"CreateServiceW(RigProbe)");

  SERVICE_STATUS status{};
  bool started = StartServiceW(service.get(), 0, nullptr) != FALSE;
  // Saved at once, because DeleteService below may overwrite the last error.
  DWORD startError = started ? 0 : GetLastError();
  // The wait also ends when a query fails. The status then keeps its last known state, and the
  // initial zero does not count as stopped.
  ULONGLONG deadline = GetTickCount64() + kServiceRunLimitMs;
  // The service runs for a few seconds and then stops by itself.
  while (started && QueryServiceStatus(service.get(), &status) && status.dwCurrentState != SERVICE_STOPPED &&
         GetTickCount64() < deadline)
    Sleep(100);
  // Comes before both failure exits, so neither a failed start nor a timeout leaves the service
  // registered.
  DeleteService(service.get());
  if (!started) Fail(L"StartServiceW(RigProbe)", startError);
  // Printed before the timeout is judged, so that a hanging run still shows the checks it got
  // through; each report line is flushed as it is written.
  PrintFile(log);
  if (status.dwCurrentState != SERVICE_STOPPED)
    Fail(L"the probe service did not stop within " + std::to_wstring(kServiceRunLimitMs / 1000) + L" s");
  wprintf(L"service exit code %lu, %lu checks failed\n", static_cast<unsigned long>(status.dwWin32ExitCode),
          static_cast<unsigned long>(status.dwServiceSpecificExitCode));
  return status.dwWin32ExitCode == NO_ERROR ? 0 : 1;
}

// Accepts a whole decimal number up to 64 and leaves count alone otherwise. "2" and "64" pass; "",
// "2x" and "65" do not, nor does "-1", which wcstoul wraps to a huge value.
bool ParseCount(const wchar_t *text, unsigned &count) {
  wchar_t *end = nullptr;
  unsigned long value = wcstoul(text, &end, 10);
  if (end == text || *end != L'\0' || value > 64) return false;
  count = static_cast<unsigned>(value);
  return true;
}

int Usage() {
  fwprintf(stderr,
           L"usage: rigprobe [--adapters N]          run the checks here\n"
           L"       rigprobe --as-service [--adapters N]  run them as a service and print the report\n"
           L"       rigprobe --resources FILE [STRING...]\n"
           L"                                        message 0 of FILE formatted with the strings, and\n"
           L"                                        FILE's version information\n"
           L"       rigprobe --windows-version        GetVersionExW and RtlGetVersion as this program,\n"
           L"                                        whose manifest has the product's compatibility\n"
           L"                                        section, sees them\n"
           L"N is the number of WLAN adapters the rig serves (default 2)\n");
  return 2;
}

}  // namespace
}  // namespace rig

// Chooses the mode from the arguments. The exit code is 0 when all went well, 1 when a check or
// step failed and 2 for bad arguments.
int wmain(int argc, wchar_t **argv) {
  using namespace rig;
  // The form that RunAsService puts into the service's command line; the usage text does not list
  // it.
  if (argc == 4 && wcscmp(argv[1], L"--service-main") == 0) {
    s_serviceLog = argv[2];
    if (!ParseCount(argv[3], s_expectedAdapters)) return 2;
    return RunServiceMain();
  }
  if (argc >= 3 && wcscmp(argv[1], L"--resources") == 0) {
    try {
      // With exactly three arguments the vector is empty, and PrintResources then leaves out the
      // message.
      PrintResources(stdout, argv[2], std::vector<std::wstring>(argv + 3, argv + argc));
      return 0;
    } catch (const RigFailure &failure) {
      fwprintf(stderr, L"rigprobe: %ls\n", DescribeFailure(failure).c_str());
      return 1;
    }
  }
  if (argc == 2 && wcscmp(argv[1], L"--windows-version") == 0) {
    try {
      wprintf(L"%ls", DescribeWindowsVersion().c_str());
      return 0;
    } catch (const RigFailure &failure) {
      fwprintf(stderr, L"rigprobe: %ls\n", DescribeFailure(failure).c_str());
      return 1;
    }
  }
  bool asService = false;
  // A valid --adapters uses up two arguments, hence the extra step. If its number is missing or
  // refused, the option itself falls through to the usage text. When it is repeated, the last
  // count holds.
  for (int i = 1; i < argc; ++i) {
    if (wcscmp(argv[i], L"--as-service") == 0)
      asService = true;
    else if (wcscmp(argv[i], L"--adapters") == 0 && i + 1 < argc && ParseCount(argv[i + 1], s_expectedAdapters))
      ++i;
    else
      return Usage();
  }
  try {
    if (asService) return RunAsService();
    return RunChecks(stdout) == 0 ? 0 : 1;
  } catch (const RigFailure &failure) {
    fwprintf(stderr, L"rigprobe: %ls\n", DescribeFailure(failure).c_str());
    return 1;
  }
}
