// CServiceBase connects the Service Control Manager to the one service object of the
// process: it runs the dispatcher, turns control requests into lifecycle operations,
// reports every state change and writes event-log entries.
#pragma once

#include <windows.h>

class CServiceBase {
 public:
  // Records the object as the process's service and blocks in the dispatcher until the
  // service has stopped and the service thread has left the object, so that the caller
  // may destroy it. Returns the dispatcher's result.
  static BOOL RunDispatcher(CServiceBase& service);

  CServiceBase(PCWSTR pszServiceName, DWORD dwControlsAccepted);
  virtual ~CServiceBase();
  CServiceBase(const CServiceBase&) = delete;
  CServiceBase& operator=(const CServiceBase&) = delete;

 protected:
  // Lifecycle operations; they signal failure by throwing a Windows error code (DWORD).
  virtual void OnStart(DWORD dwArgc, PWSTR* pszArgv);
  virtual void OnStop();
  virtual void OnPause();
  virtual void OnContinue();
  virtual void OnShutdown();
  virtual void OnSystemSuspend();
  virtual void OnSystemResume();

  void ReportStatus(DWORD dwCurrentState, DWORD dwWin32ExitCode = NO_ERROR);
  void LogEvent(PCWSTR pszMessage, WORD wType);
  void LogError(PCWSTR pszFunction, DWORD dwError);

 private:
  static void WINAPI ServiceMainProc(DWORD dwArgc, PWSTR* pszArgv);
  static DWORD WINAPI ControlHandlerProc(DWORD dwControl, DWORD dwEventType, PVOID pEventData, PVOID pContext);

  void DoStart(DWORD dwArgc, PWSTR* pszArgv);
  void DoStop();
  void DoPause();
  void DoContinue();
  void DoShutdown();

  // Sends queued reports in order until none is left; run by the one thread that found
  // no report being sent when it queued its own.
  void SendQueuedReports();
  // The STOPPED that ends a stop or a shutdown. While the service thread runs it is left
  // to that thread, which reports STOPPED when its start operation ends (the start
  // operation's own report, or ServiceMainProc's as its last step). A STOPPED sent from
  // the control handler lets the dispatcher return, and where it calls handlers on a
  // thread of its own the process could end before the service manager has the
  // control's answer; a report from another thread is held back until the handler has
  // returned.
  void ReportStoppedAfterControl();
  // A stop whose operation failed is no longer under way: the state before it is
  // reported again, and a RUNNING may follow.
  void ReportStateAfterFailedStop(DWORD dwState);

  // Reports made while the sending thread is inside SetServiceStatus wait here. Only the
  // threads of this process report, each at most a few times while another's report is
  // under way, so the queue never fills; if it did, the newest report would replace the
  // last queued one.
  static const unsigned MAX_QUEUED_REPORTS = 8;

  PCWSTR m_pszServiceName;
  SERVICE_STATUS m_serviceStatus;
  SERVICE_STATUS_HANDLE m_hServiceStatus;
  // Both the dispatcher thread and the service thread report. The lock keeps the record,
  // the checkpoint counter and the queue of reports together, but is never held while a
  // report is sent: the service manager may hold a report back until the control handler
  // that runs has returned, and that handler reports too.
  CRITICAL_SECTION m_csStatus;
  SERVICE_STATUS m_queuedReports[MAX_QUEUED_REPORTS];
  unsigned m_nQueuedReports;
  bool m_fSendingReports;
  // Set by the STOP_PENDING of a stop until the stop has failed: no RUNNING is reported
  // meanwhile.
  bool m_fStopUnderWay;
  // Whether the service thread is in the start operation, and whether a stop or shutdown
  // left its STOPPED to it.
  bool m_fServiceThreadRunning;
  bool m_fStoppedLeftToServiceThread;
  // Signalled when the service thread leaves ServiceMainProc: the dispatcher returns as
  // soon as STOPPED is reported, which may be before the start operation has ended.
  HANDLE m_hServiceMainExited;
  // Held by the control handler while it runs, so that the end of the service thread
  // and the end of RunDispatcher wait for a handler that is still running: where the
  // dispatcher calls handlers on a thread of its own, it may return meanwhile, and the
  // process must not end under the handler.
  CRITICAL_SECTION m_csControl;

  static CServiceBase* s_pInstance;
  static DWORD s_dwNextCheckPoint;
};
