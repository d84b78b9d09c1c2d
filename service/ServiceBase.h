// CServiceBase connects the Service Control Manager to the one service object of the
// process: it runs the dispatcher, turns control requests into lifecycle operations,
// reports every state change and writes event-log entries.
#pragma once

#include <windows.h>

#include "ResourceHolders.h"
#include "ServiceEventLog.h"
#include "ServiceStatusReporter.h"

class CServiceBase {
 public:
  // Returns the dispatcher's result only once the service thread has left the object, so
  // that the caller may destroy it. An object that could not create its exit event is
  // never dispatched: FALSE, with an error entry and that error as the last error.
  static BOOL RunDispatcher(CServiceBase& service);

  CServiceBase(PCWSTR pszServiceName, DWORD dwControlsAccepted);
  virtual ~CServiceBase();
  CServiceBase(const CServiceBase&) = delete;
  CServiceBase& operator=(const CServiceBase&) = delete;

  // The wait hint of a shutdown's STOP_PENDING, which a derived class's stop must keep:
  // whatever the hint, Windows waits at shutdown no longer than WaitToKillServiceTimeout
  // (5 s by default on current versions, 20 s on older ones).
  static const DWORD SHUTDOWN_WAIT_HINT_MS = 4000;

 protected:
  // Lifecycle operations; they signal failure by throwing a Windows error code (DWORD).
  virtual void OnStart(DWORD dwArgc, PWSTR* pszArgv);
  virtual void OnStop();
  virtual void OnPause();
  virtual void OnContinue();
  virtual void OnShutdown();
  virtual void OnSystemSuspend();
  virtual void OnSystemResume();

  void ReportStatus(DWORD dwCurrentState, DWORD dwWin32ExitCode = NO_ERROR, DWORD dwWaitHint = 0);
  void LogEvent(PCWSTR pszMessage, WORD wType);
  void LogError(PCWSTR pszFunction, DWORD dwError);

  // What the objects a service is made of report through: its entries, and its states
  // (the service thread's RUNNING and STOPPED).
  const CServiceEventLog& EventLog() const { return m_eventLog; }
  CServiceStatusReporter& StatusReporter() { return m_statusReporter; }

 private:
  static void WINAPI ServiceMainProc(DWORD dwArgc, PWSTR* pszArgv);
  static DWORD WINAPI ControlHandlerProc(DWORD dwControl, DWORD dwEventType, PVOID pEventData, PVOID pContext);

  void DoStart(DWORD dwArgc, PWSTR* pszArgv);
  void DoStop();
  void DoPause();
  void DoContinue();
  void DoShutdown();

  PCWSTR m_pszServiceName;
  CServiceEventLog m_eventLog;
  CServiceStatusReporter m_statusReporter;
  // Held by the control handler while it runs, so that the end of the service thread
  // and of RunDispatcher wait for it: where the dispatcher calls handlers on a thread of
  // its own, it may return meanwhile, and the process must not end under the handler.
  // Declared before the event, so that it goes after it.
  CriticalSection m_csControl;
  // Signalled when the service thread leaves ServiceMainProc: the dispatcher returns as
  // soon as STOPPED is reported, which may be before the start operation has ended.
  KernelHandle m_hServiceMainExited;
  // The error of creating that event; NO_ERROR when it was created.
  DWORD m_dwConstructionError;

  static CServiceBase* s_pInstance;
  static DWORD s_dwNextCheckPoint;
};
