// The installed service as the service manager sees it: stopping it before its files
// are replaced, holding its process so that the wait for its end is on that process and
// on no other, waiting until a removed one has left the database and until an installed
// one runs from the program it was installed for. Every wait is bounded.
#pragma once

#include <windows.h>

#include <string>

#include "ResourceHolders.h"

// The connection to the service manager, made when a step first needs it and kept for
// the steps after it (each connection costs a round trip to the service manager).
class CServiceManager {
 public:
  CServiceManager() = default;
  CServiceManager(const CServiceManager&) = delete;
  CServiceManager& operator=(const CServiceManager&) = delete;
  // The connection (SC_MANAGER_CONNECT); null with the last error when it cannot be made.
  SC_HANDLE Get();
  void Release() { m_manager.reset(); }

 private:
  ServiceHandle m_manager;
};

// How long the process of a service that reported STOPPED gets to end: it reports
// STOPPED before it returns from its dispatcher.
inline constexpr DWORD kServiceProcessExitMs = 15000;

// What became of the service: not registered at all, stopped (its process ended), or
// still there for the reason in `why`.
struct ServiceStop {
  enum class Result { Absent, Stopped, NotStopped };
  Result result;
  std::wstring why;
};

// First waits for a start or stop under way to end (a starting service, like the
// service manager, takes no stop request), then asks a running or paused one to stop
// and waits for STOPPED and for the end of its process, which it opened while the
// service ran in it.
ServiceStop StopInstalledService(CServiceManager& manager);

// Waits until no service of the product's name is registered: L"gone", or why not.
std::wstring WaitServiceGone(CServiceManager& manager);

// Whether -install did its work: the service is registered for the program given (its
// path in quotation marks, as -install registers itself) and RUNNING, one still
// starting waited for. L"running", or why not.
std::wstring WaitServiceRunningFrom(CServiceManager& manager, const std::wstring& program);

// The process of the running service, opened for a wait on its end; empty when no
// service of the name runs or its process cannot be opened. The service is asked again
// once the process is open: only a process that still runs the service is kept, never
// another that was given the id of one that ended in between.
KernelHandle OpenServiceProcess(CServiceManager& manager);
