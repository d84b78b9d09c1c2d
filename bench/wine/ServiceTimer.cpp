/*
 * Measures how long a service takes to start and to stop, using status notifications instead of
 * polling. Both public functions register a notification, take the counter, send the request and
 * then wait in AwaitNotification, where OnStatusChange stamps the arrival. The callback is
 * delivered to the registering thread only during an alertable wait, so registering and waiting
 * must stay on one thread. One deadline, counted from the request, covers all the waiting in a
 * measurement.
 */
#include "ServiceTimer.h"

#include "ElapsedTime.h"
#include "ResourceHolders.h"
#include "RigFailure.h"

namespace {

// One status-change notification, with the moment it arrived.
struct Notification {
  // The system fills this in later, so the object must stay where it is until the callback has
  // run.
  SERVICE_NOTIFYW notify{};
  LONGLONG arrived = 0;
  bool fired = false;
};

// Runs on the waiting thread inside SleepEx, so `fired` and `arrived` need neither a lock nor an
// atomic. The counter is read first to keep the stamp close to the delivery.
void CALLBACK OnStatusChange(PVOID parameter) {
  auto *notify = static_cast<SERVICE_NOTIFYW *>(parameter);
  auto *notification = static_cast<Notification *>(notify->pContext);
  notification->arrived = CounterNow();
  notification->fired = true;
}

void Register(SC_HANDLE service, DWORD mask, Notification &notification, const std::wstring &name) {
  notification.notify.dwVersion = SERVICE_NOTIFY_STATUS_CHANGE;
  notification.notify.pfnNotifyCallback = OnStatusChange;
  notification.notify.pContext = &notification;
  DWORD status = NotifyServiceStatusChangeW(service, mask, &notification.notify);
  rig::CheckStatus(status, L"NotifyServiceStatusChangeW for " + name);
}

// Waits, alertable, until the notification has arrived or the deadline has passed.
bool AwaitNotification(Notification &notification, LONGLONG deadline) {
  // SleepEx also returns for other queued calls, so the flag decides, and the time left is worked
  // out anew on each pass.
  while (!notification.fired) {
    DWORD left = MillisecondsUntil(deadline);
    if (left == 0) return false;
    SleepEx(left, TRUE);
  }
  return true;
}

ServiceHandle OpenNamedService(const ServiceHandle &manager, const std::wstring &name, DWORD access) {
  ServiceHandle service(OpenServiceW(manager.get(), name.c_str(), access));
  rig::Check(service.valid(), L"OpenServiceW " + name);
  return service;
}

ServiceHandle OpenServiceManager() {
  ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  rig::Check(manager.valid(), L"OpenSCManagerW");
  return manager;
}

SERVICE_STATUS_PROCESS QueryStatus(SC_HANDLE service, const std::wstring &name) {
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  rig::Check(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE *>(&status), sizeof(status),
                                  &needed) != FALSE,
             L"QueryServiceStatusEx " + name);
  return status;
}

}  // namespace

StartTiming StartAndTimeService(const std::wstring &name, DWORD timeoutMs) {
  ServiceHandle manager = OpenServiceManager();
  ServiceHandle service = OpenNamedService(manager, name, SERVICE_START | SERVICE_QUERY_STATUS);
  // Asked for before the start: a notification asked for in a state it names arrives at
  // once, so one asked for afterwards could come late.
  Notification running;
  Register(service.get(), SERVICE_NOTIFY_RUNNING, running, name);
  LONGLONG requested = CounterNow();
  rig::Check(StartServiceW(service.get(), 0, nullptr) != FALSE, L"StartServiceW " + name);
  LONGLONG returned = CounterNow();
  if (!AwaitNotification(running, DeadlineAfter(requested, timeoutMs))) {
    // Asked only for the message, to show in which state the start got stuck and with what exit
    // code.
    SERVICE_STATUS_PROCESS status = QueryStatus(service.get(), name);
    rig::Fail(name + L" is not RUNNING after " + std::to_wstring(timeoutMs) + L" ms (state " +
                  std::to_wstring(status.dwCurrentState) + L", exit code " + std::to_wstring(status.dwWin32ExitCode) +
                  L")",
              ERROR_TIMEOUT);
  }
  // The two times share one starting point: how long StartServiceW took to return, and how long
  // until RUNNING arrived. The process id comes from the status delivered with the notification,
  // so no further query is needed.
  return {MillisecondsBetween(requested, returned), MillisecondsBetween(requested, running.arrived),
          running.notify.ServiceStatus.dwProcessId};
}

StopTiming StopAndTimeService(const std::wstring &name, DWORD timeoutMs) {
  ServiceHandle manager = OpenServiceManager();
  ServiceHandle service = OpenNamedService(manager, name, SERVICE_STOP | SERVICE_QUERY_STATUS);
  SERVICE_STATUS_PROCESS status = QueryStatus(service.get(), name);
  // Besides giving a clear message, this makes sure that the process id used below belongs to a
  // running service.
  if (status.dwCurrentState != SERVICE_RUNNING)
    rig::Fail(name + L" is not running (state " + std::to_wstring(status.dwCurrentState) + L")");
  // Opened before the stop, so that the process id cannot name another process by then.
  KernelHandle process(OpenProcess(SYNCHRONIZE, FALSE, status.dwProcessId));
  rig::Check(process.valid(), L"OpenProcess " + std::to_wstring(status.dwProcessId));

  Notification stopped;
  Register(service.get(), SERVICE_NOTIFY_STOPPED, stopped, name);
  LONGLONG requested = CounterNow();
  LONGLONG deadline = DeadlineAfter(requested, timeoutMs);
  // ControlService requires this record, but its content is not used; the notification tells when
  // the service has stopped.
  SERVICE_STATUS reply{};
  rig::Check(ControlService(service.get(), SERVICE_CONTROL_STOP, &reply) != FALSE, L"ControlService stop " + name);
  if (!AwaitNotification(stopped, deadline))
    rig::Fail(name + L" has not reported STOPPED " + std::to_wstring(timeoutMs) + L" ms after the stop", ERROR_TIMEOUT);
  // A service reports STOPPED before its process ends, so the end is awaited separately, in what
  // remains of the same timeout. With 5000 ms allowed and STOPPED after 1200 ms, about 3800 ms are
  // left for the process.
  if (WaitForSingleObject(process.get(), MillisecondsUntil(deadline)) != WAIT_OBJECT_0)
    rig::Fail(L"the process of " + name + L" has not ended " + std::to_wstring(timeoutMs) + L" ms after the stop",
              ERROR_TIMEOUT);
  LONGLONG ended = CounterNow();
  return {MillisecondsBetween(requested, stopped.arrived), MillisecondsBetween(requested, ended)};
}
