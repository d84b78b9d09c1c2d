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

  PCWSTR m_pszServiceName;
  SERVICE_STATUS m_serviceStatus;
  SERVICE_STATUS_HANDLE m_hServiceStatus;
  // Both the dispatcher thread and the service thread report: one lock keeps the
  // record, the checkpoint counter and the SetServiceStatus call together.
  CRITICAL_SECTION m_csStatus;
  // Signalled when the service thread leaves ServiceMainProc: the dispatcher returns as
  // soon as STOPPED is reported, which may be before the start operation has ended.
  HANDLE m_hServiceMainExited;

  static CServiceBase* s_pInstance;
  static DWORD s_dwNextCheckPoint;
};
