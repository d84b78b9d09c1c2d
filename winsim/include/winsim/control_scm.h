// Test control of the simulated service control dispatcher: launch the process as a
// service, send controls, read every status report.
#pragma once

#include <string>
#include <vector>

#include <windows.h>

namespace winsim::scm {

struct Report {
  SERVICE_STATUS status;
  DWORD threadId;
};

// From now on StartServiceCtrlDispatcherW behaves as in a process the Service Control
// Manager started, passing `args` after the service name to the service main function.
// Without it the dispatcher fails with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT.
void LaunchAsService(const std::vector<std::wstring>& args = {});

// Delivers a control on the dispatcher thread and returns the handler's result once it
// has run. Like the Service Control Manager, it refuses controls that the last reported
// status does not accept (ERROR_INVALID_SERVICE_CONTROL) and controls sent when no
// dispatcher runs (ERROR_SERVICE_NOT_ACTIVE). SendControlUnchecked skips the first test.
DWORD SendControl(DWORD control, DWORD eventType = 0, void* eventData = nullptr);
DWORD SendControlUnchecked(DWORD control, DWORD eventType = 0, void* eventData = nullptr);

std::vector<Report> Reports();
// Waits (real time, bounded) until some report has the state; false on time-out.
bool WaitForState(DWORD state, unsigned timeoutMs = 10000);
// Waits until the service main function has returned; false on time-out.
bool WaitForServiceMainReturn(unsigned timeoutMs = 10000);
bool ServiceMainReturned();
// Waits until a status report made on another thread is held back because the control
// handler is running (as the service manager may hold it); false on time-out.
bool WaitForHeldBackReport(unsigned timeoutMs = 10000);
DWORD DispatcherThreadId();
DWORD ServiceThreadId();
// The service name the control handler was registered for, empty before.
std::wstring HandlerName();

}  // namespace winsim::scm
