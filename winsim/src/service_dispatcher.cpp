// The service control dispatcher as a service process sees it: the service main
// function runs on a thread of its own, controls are delivered one at a time on the
// dispatcher's thread, and the dispatcher returns once the service reported STOPPED.
// The service manager handles one service's control and its status reports in turn, so
// a report made on another thread while the control handler runs is held back until the
// handler has returned.
#include <windows.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "internal.h"
#include "winsim/control_scm.h"

namespace {

// One control in flight. It lives on the stack of the thread inside Send and the queue holds only
// its address, so Send may not return before done is set, and nothing may touch the entry after
// the lock is released with done set.
struct PendingControl {
  DWORD control;
  DWORD eventType;
  void* eventData;
  bool done = false;
  DWORD result = 0;
};

// A fixed token that is only compared, never dereferenced. Being nonzero, it cannot be mistaken
// for the null that a failed registration returns.
const uintptr_t kStatusHandle = 0x9000;

// The lock guards these fields, except that ResetDispatcher joins the thread without it. All waits
// share the one condition variable, so changes use notify_all and each waiter rechecks its own
// predicate.
struct Dispatcher {
  std::mutex lock;
  std::condition_variable changed;
  bool launched = false;
  bool running = false;
  bool stoppedReported = false;
  bool serviceMainReturned = false;
  // True only while the handler call runs with the lock released.
  bool handlerRunning = false;
  // Counts the threads waiting in SetServiceStatus right now, not the total ever held back.
  unsigned heldBackReports = 0;
  DWORD dispatcherThread = 0;
  DWORD serviceThread = 0;
  std::vector<std::wstring> args;
  std::wstring handlerName;
  LPHANDLER_FUNCTION_EX handler = nullptr;
  void* context = nullptr;
  std::deque<PendingControl*> queue;
  std::vector<winsim::scm::Report> reports;
  std::thread serviceMain;
};

Dispatcher& TheDispatcher() {
  static Dispatcher d;
  return d;
}

void ResetDispatcher() {
  Dispatcher& d = TheDispatcher();
  // The join has to come before the lock is taken: the service thread takes the same lock to
  // record its id and its return, so joining with the lock held would deadlock. It also leaves the
  // std::thread ready for the next run, since assigning to a joinable one terminates the process.
  if (d.serviceMain.joinable()) d.serviceMain.join();
  std::lock_guard<std::mutex> guard(d.lock);
  d.launched = d.running = d.stoppedReported = d.serviceMainReturned = d.handlerRunning = false;
  d.heldBackReports = 0;
  d.dispatcherThread = d.serviceThread = 0;
  d.args.clear();
  d.handlerName.clear();
  d.handler = nullptr;
  d.context = nullptr;
  d.queue.clear();
  d.reports.clear();
}
WINSIM_ON_RESET(ResetDispatcher);

// Pause and continue share one accept bit, and interrogate needs none. With accepted equal to
// SERVICE_ACCEPT_STOP, STOP and INTERROGATE pass while SHUTDOWN is refused. A control not listed
// here is refused whatever the mask.
bool Accepts(DWORD accepted, DWORD control) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
      return accepted & SERVICE_ACCEPT_STOP;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
      return accepted & SERVICE_ACCEPT_PAUSE_CONTINUE;
    case SERVICE_CONTROL_SHUTDOWN:
      return accepted & SERVICE_ACCEPT_SHUTDOWN;
    case SERVICE_CONTROL_POWEREVENT:
      return accepted & SERVICE_ACCEPT_POWEREVENT;
    case SERVICE_CONTROL_INTERROGATE:
      return true;
    default:
      return false;
  }
}

// Blocks the caller until the dispatcher has answered. It must not be called from the control
// handler, because that thread is the one that empties the queue and the wait would never end.
DWORD Send(DWORD control, DWORD eventType, void* eventData, bool checkAccepted) {
  Dispatcher& d = TheDispatcher();
  PendingControl pending{control, eventType, eventData};
  std::unique_lock<std::mutex> guard(d.lock);
  // This test and the push below happen under one hold of the lock. The dispatcher clears running
  // under the same lock, so a control that gets queued is sure to find a dispatcher that will
  // answer it.
  if (!d.running || d.stoppedReported) return ERROR_SERVICE_NOT_ACTIVE;
  if (checkAccepted) {
    // The latest report decides what is accepted. Before the first report the mask is 0, so only
    // INTERROGATE gets through.
    DWORD accepted = d.reports.empty() ? 0 : d.reports.back().status.dwControlsAccepted;
    if (!Accepts(accepted, control)) return ERROR_INVALID_SERVICE_CONTROL;
  }
  d.queue.push_back(&pending);
  d.changed.notify_all();
  d.changed.wait(guard, [&] { return pending.done; });
  return pending.result;
}

}  // namespace

namespace winsim::scm {

void LaunchAsService(const std::vector<std::wstring>& args) {
  std::lock_guard<std::mutex> guard(TheDispatcher().lock);
  TheDispatcher().launched = true;
  // These become the arguments after the service name, and they are read when the dispatcher
  // starts, so this call has to come first.
  TheDispatcher().args = args;
}

DWORD SendControl(DWORD control, DWORD eventType, void* eventData) { return Send(control, eventType, eventData, true); }

// Skips only the accept mask. A service that is not running or has reported STOPPED still gives
// ERROR_SERVICE_NOT_ACTIVE.
DWORD SendControlUnchecked(DWORD control, DWORD eventType, void* eventData) {
  return Send(control, eventType, eventData, false);
}

std::vector<Report> Reports() {
  std::lock_guard<std::mutex> guard(TheDispatcher().lock);
  // Returns a copy made under the lock, so the caller can walk it while the service goes on
  // reporting.
  return TheDispatcher().reports;
}

bool WaitForState(DWORD state, unsigned timeoutMs) {
  Dispatcher& d = TheDispatcher();
  std::unique_lock<std::mutex> guard(d.lock);
  // Searches the whole history, not just the latest report. After START_PENDING and then RUNNING,
  // a wait for START_PENDING returns true at once.
  return d.changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
    for (const Report& r : d.reports) {
      if (r.status.dwCurrentState == state) return true;
    }
    return false;
  });
}

bool WaitForServiceMainReturn(unsigned timeoutMs) {
  Dispatcher& d = TheDispatcher();
  std::unique_lock<std::mutex> guard(d.lock);
  return d.changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return d.serviceMainReturned; });
}

bool WaitForHeldBackReport(unsigned timeoutMs) {
  Dispatcher& d = TheDispatcher();
  std::unique_lock<std::mutex> guard(d.lock);
  // Sees a report only while it is being held back; the count drops again once the handler has
  // returned and the report goes through.
  return d.changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return d.heldBackReports > 0; });
}

bool ServiceMainReturned() {
  std::lock_guard<std::mutex> guard(TheDispatcher().lock);
  return TheDispatcher().serviceMainReturned;
}

DWORD DispatcherThreadId() {
  std::lock_guard<std::mutex> guard(TheDispatcher().lock);
  // Zero until a dispatcher starts. The id stays readable after the dispatcher returns, until the
  // next reset.
  return TheDispatcher().dispatcherThread;
}

DWORD ServiceThreadId() {
  std::lock_guard<std::mutex> guard(TheDispatcher().lock);
  return TheDispatcher().serviceThread;
}

std::wstring HandlerName() {
  std::lock_guard<std::mutex> guard(TheDispatcher().lock);
  return TheDispatcher().handlerName;
}

}  // namespace winsim::scm

using namespace winsim::detail;

extern "C" {

BOOL WINAPI StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* lpServiceStartTable) {
  // Enter may hand back an error code. It is asked before the lock is taken, so such a failure
  // leaves the dispatcher's state unchanged.
  if (auto e = Enter("StartServiceCtrlDispatcherW")) {
    SetLastError(*e);
    return FALSE;
  }
  Dispatcher& d = TheDispatcher();
  std::unique_lock<std::mutex> guard(d.lock);
  if (!d.launched) {
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return FALSE;
  }
  // Entry 1 is read only if entry 0 has a name, because a null first name already ends the table
  // and nothing need follow it.
  if (lpServiceStartTable == nullptr || lpServiceStartTable[0].lpServiceName == nullptr ||
      lpServiceStartTable[1].lpServiceName != nullptr || lpServiceStartTable[1].lpServiceProc != nullptr) {
    RecordFault("StartServiceCtrlDispatcherW with a table that is not one service and the terminating entry");
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (d.running) {
    SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
    return FALSE;
  }
  d.running = true;
  d.dispatcherThread = GetCurrentThreadId();
  // The service name comes first, as argv[0]. A service "svc" launched with one argument "-a" sees
  // a count of 2.
  std::vector<std::wstring> argv{lpServiceStartTable[0].lpServiceName};
  argv.insert(argv.end(), d.args.begin(), d.args.end());
  LPSERVICE_MAIN_FUNCTIONW serviceMain = lpServiceStartTable[0].lpServiceProc;
  ThreadStarted();
  // The strings are captured by value and stay in the closure for the whole life of the thread,
  // which keeps the pointers built from them valid. The lock is still held here, so the new thread
  // cannot get past its first lock until the dispatcher starts waiting.
  d.serviceMain = std::thread([argv, serviceMain]() mutable {
    std::vector<LPWSTR> pointers;
    for (std::wstring& arg : argv) pointers.push_back(arg.data());
    DWORD id = GetCurrentThreadId();
    {
      std::lock_guard<std::mutex> inner(TheDispatcher().lock);
      TheDispatcher().serviceThread = id;
    }
    // Called without the lock, because the service main function itself calls registration and
    // status functions that take it.
    serviceMain(static_cast<DWORD>(pointers.size()), pointers.data());
    {
      std::lock_guard<std::mutex> inner(TheDispatcher().lock);
      TheDispatcher().serviceMainReturned = true;
      TheDispatcher().changed.notify_all();
    }
    ThreadEnded();
  });

  for (;;) {
    d.changed.wait(guard, [&] {
      // The last condition covers a service main that returns without registering a handler;
      // without it the dispatcher could wait forever for a STOPPED report.
      return !d.queue.empty() || d.stoppedReported || (d.serviceMainReturned && d.handler == nullptr);
    });
    if (d.queue.empty()) break;
    PendingControl* pending = d.queue.front();
    d.queue.pop_front();
    // Copied while locked, since another registration may replace both once the lock is released.
    LPHANDLER_FUNCTION_EX handler = d.handler;
    void* context = d.context;
    // Set before the unlock, so a report from another thread cannot slip in between. The unlock
    // itself is needed for the handler to report status from this thread.
    d.handlerRunning = true;
    guard.unlock();
    DWORD result =
        handler ? handler(pending->control, pending->eventType, pending->eventData, context) : ERROR_SERVICE_NOT_ACTIVE;
    guard.lock();
    d.handlerRunning = false;
    // The result is stored before the lock is next released by the wait above. From then on Send
    // may return and the entry is gone.
    pending->result = result;
    pending->done = true;
    d.changed.notify_all();
  }
  // Controls still queued when the service stopped are refused, as the Service Control
  // Manager refuses controls to a stopped service.
  for (PendingControl* pending : d.queue) {
    pending->result = ERROR_SERVICE_NOT_ACTIVE;
    pending->done = true;
  }
  d.queue.clear();
  // The service thread may still be running at this point; ResetDispatcher joins it later.
  d.running = false;
  d.changed.notify_all();
  return TRUE;
}

SERVICE_STATUS_HANDLE WINAPI RegisterServiceCtrlHandlerExW(LPCWSTR lpServiceName, LPHANDLER_FUNCTION_EX lpHandlerProc,
                                                           LPVOID lpContext) {
  if (auto e = Enter("RegisterServiceCtrlHandlerExW")) {
    SetLastError(*e);
    return nullptr;
  }
  Dispatcher& d = TheDispatcher();
  std::lock_guard<std::mutex> guard(d.lock);
  if (!d.running) {
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return nullptr;
  }
  // A later registration replaces the earlier handler, and a null name is kept as an empty string.
  d.handlerName = lpServiceName ? lpServiceName : L"";
  d.handler = lpHandlerProc;
  d.context = lpContext;
  return reinterpret_cast<SERVICE_STATUS_HANDLE>(kStatusHandle);
}

BOOL WINAPI SetServiceStatus(SERVICE_STATUS_HANDLE hServiceStatus, LPSERVICE_STATUS lpServiceStatus) {
  if (reinterpret_cast<uintptr_t>(hServiceStatus) != kStatusHandle) {
    RecordFault("SetServiceStatus with a handle that RegisterServiceCtrlHandlerExW did not return");
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (auto e = Enter("SetServiceStatus")) {
    SetLastError(*e);
    return FALSE;
  }
  Dispatcher& d = TheDispatcher();
  std::unique_lock<std::mutex> guard(d.lock);
  // The handler's own reports come from the dispatcher's thread and must pass straight through, or
  // the handler would wait for itself to finish.
  if (d.handlerRunning && GetCurrentThreadId() != d.dispatcherThread) {
    ++d.heldBackReports;
    d.changed.notify_all();
    d.changed.wait(guard, [&] { return !d.handlerRunning; });
    --d.heldBackReports;
  }
  if (d.stoppedReported) {
    // The process may be ended at any time after STOPPED; the handle is dead by then.
    RecordFault("SetServiceStatus after SERVICE_STOPPED was reported");
  }
  // Stores a copy of the status with the id of the reporting thread. A report made after STOPPED
  // is kept as well, besides the recorded fault.
  d.reports.push_back(winsim::scm::Report{*lpServiceStatus, GetCurrentThreadId()});
  // Stays set until the reset. It makes Send refuse new controls and lets the dispatcher's loop
  // end.
  if (lpServiceStatus->dwCurrentState == SERVICE_STOPPED) d.stoppedReported = true;
  d.changed.notify_all();
  return TRUE;
}

}  // extern "C"
