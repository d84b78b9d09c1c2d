// Starts and stops a service and times it as the service manager sees it: from the
// request to the report of the state, learnt through a status-change notification (no
// polling of the service manager while the service is on its way).
#pragma once

#include <windows.h>

#include <string>

struct StartTiming {
  double returnedMs;  // StartServiceW called until it returned: the process runs its dispatcher
  double runningMs;   // StartServiceW called until RUNNING reported
  DWORD processId;
};

struct StopTiming {
  double stoppedMs;  // stop request sent until STOPPED reported
  double endedMs;    // stop request sent until the service's process has ended
};

// Throws RigFailure when the service cannot be started or is not RUNNING within timeoutMs.
StartTiming StartAndTimeService(const std::wstring &name, DWORD timeoutMs);
// Throws RigFailure when the service is not running, or has not stopped and ended within timeoutMs.
StopTiming StopAndTimeService(const std::wstring &name, DWORD timeoutMs);
