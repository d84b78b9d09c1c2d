#include "ServiceBase.h"

#include "CriticalSectionLock.h"

CServiceBase* CServiceBase::s_pInstance = nullptr;
DWORD CServiceBase::s_dwNextCheckPoint = 1;

BOOL CServiceBase::RunDispatcher(CServiceBase& service) {
  s_pInstance = &service;
  // Without the event that says when the service thread has left the object, nothing
  // would tell when the caller may destroy it: the service does not start at all.
  if (service.m_dwConstructionError != NO_ERROR) {
    service.LogError(L"CreateEvent", service.m_dwConstructionError);
    SetLastError(service.m_dwConstructionError);
    return FALSE;
  }
  SERVICE_TABLE_ENTRYW serviceTable[] = {
      {const_cast<PWSTR>(service.m_pszServiceName), ServiceMainProc},
      {nullptr, nullptr},
  };
  BOOL fDispatched = StartServiceCtrlDispatcherW(serviceTable);
  if (fDispatched) {
    DWORD dwError = GetLastError();
    WaitForSingleObject(service.m_hServiceMainExited.get(), INFINITE);
    {
      // Waits for a control handler that may still be finishing.
      const CCriticalSectionLock control(service.m_csControl);
    }
    SetLastError(dwError);
  }
  return fDispatched;
}

CServiceBase::CServiceBase(PCWSTR pszServiceName, DWORD dwControlsAccepted)
    : m_pszServiceName(pszServiceName),
      m_eventLog(pszServiceName),
      m_statusReporter(dwControlsAccepted, s_dwNextCheckPoint),
      m_hServiceMainExited(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_dwConstructionError(m_hServiceMainExited ? NO_ERROR : GetLastError()) {}

CServiceBase::~CServiceBase() = default;

void WINAPI CServiceBase::ServiceMainProc(DWORD dwArgc, PWSTR* pszArgv) {
  CServiceBase* service = s_pInstance;
  SERVICE_STATUS_HANDLE hServiceStatus =
      RegisterServiceCtrlHandlerExW(service->m_pszServiceName, ControlHandlerProc, nullptr);
  DWORD dwRegisterError = GetLastError();
  service->m_statusReporter.Attach(hServiceStatus);
  if (hServiceStatus == nullptr) {
    // Without a status handle nothing can be reported to the Service Control Manager;
    // the event log is the only place left for the reason.
    service->LogError(L"RegisterServiceCtrlHandlerEx", dwRegisterError);
  } else {
    service->DoStart(dwArgc, pszArgv);
    // A stop or shutdown left its STOPPED to this thread; it is sent now unless the start
    // operation reported STOPPED itself. A handler that still runs decides first.
    bool fStoppedLeftToUs = false;
    {
      const CCriticalSectionLock control(service->m_csControl);
      fStoppedLeftToUs = service->m_statusReporter.ServiceThreadEnded();
    }
    if (fStoppedLeftToUs) service->ReportStatus(SERVICE_STOPPED);
  }
  // The last touch of the object on this thread.
  SetEvent(service->m_hServiceMainExited.get());
}

DWORD WINAPI CServiceBase::ControlHandlerProc(DWORD dwControl, DWORD dwEventType, PVOID, PVOID) {
  CServiceBase* service = s_pInstance;
  const CCriticalSectionLock control(service->m_csControl);
  switch (dwControl) {
    case SERVICE_CONTROL_STOP:
      service->DoStop();
      break;
    case SERVICE_CONTROL_PAUSE:
      service->DoPause();
      break;
    case SERVICE_CONTROL_CONTINUE:
      service->DoContinue();
      break;
    case SERVICE_CONTROL_SHUTDOWN:
      service->DoShutdown();
      break;
    case SERVICE_CONTROL_POWEREVENT:
      if (dwEventType == PBT_APMSUSPEND) {
        service->OnSystemSuspend();
      } else if (dwEventType == PBT_APMRESUMEAUTOMATIC) {
        service->OnSystemResume();
      }
      break;
    case SERVICE_CONTROL_INTERROGATE:
    default:
      break;
  }
  return NO_ERROR;
}

void CServiceBase::DoStart(DWORD dwArgc, PWSTR* pszArgv) {
  try {
    ReportStatus(SERVICE_START_PENDING);
    OnStart(dwArgc, pszArgv);
  } catch (DWORD dwError) {
    LogError(L"Service Start", dwError);
    ReportStatus(SERVICE_STOPPED, dwError);
  } catch (...) {
    LogEvent(L"Service failed to start.", EVENTLOG_ERROR_TYPE);
    ReportStatus(SERVICE_STOPPED);
  }
}

void CServiceBase::DoStop() {
  DWORD dwOriginalState = m_statusReporter.CurrentState();
  try {
    ReportStatus(SERVICE_STOP_PENDING);
    OnStop();
    m_statusReporter.ReportStoppedAfterControl();
  } catch (DWORD dwError) {
    LogError(L"Service Stop", dwError);
    m_statusReporter.ReportStateAfterFailedStop(dwOriginalState);
  } catch (...) {
    LogEvent(L"Service failed to stop.", EVENTLOG_ERROR_TYPE);
    m_statusReporter.ReportStateAfterFailedStop(dwOriginalState);
  }
}

void CServiceBase::DoPause() {
  try {
    ReportStatus(SERVICE_PAUSE_PENDING);
    OnPause();
    ReportStatus(SERVICE_PAUSED);
  } catch (DWORD dwError) {
    LogError(L"Service Pause", dwError);
    ReportStatus(SERVICE_RUNNING);
  } catch (...) {
    LogEvent(L"Service failed to pause.", EVENTLOG_ERROR_TYPE);
    ReportStatus(SERVICE_RUNNING);
  }
}

void CServiceBase::DoContinue() {
  try {
    ReportStatus(SERVICE_CONTINUE_PENDING);
    OnContinue();
    ReportStatus(SERVICE_RUNNING);
  } catch (DWORD dwError) {
    LogError(L"Service Continue", dwError);
    ReportStatus(SERVICE_PAUSED);
  } catch (...) {
    LogEvent(L"Service failed to resume.", EVENTLOG_ERROR_TYPE);
    ReportStatus(SERVICE_PAUSED);
  }
}

void CServiceBase::DoShutdown() {
  DWORD dwOriginalState = m_statusReporter.CurrentState();
  try {
    // The service manager learns first that the service is stopping and how long that
    // may take; the entries and the stop follow, and STOPPED comes as after a stop.
    ReportStatus(SERVICE_STOP_PENDING, NO_ERROR, SHUTDOWN_WAIT_HINT_MS);
    LogEvent(L"Vesquin in Shutdown", EVENTLOG_INFORMATION_TYPE);
    OnShutdown();
    m_statusReporter.ReportStoppedAfterControl();
  } catch (DWORD dwError) {
    LogError(L"Service Shutdown", dwError);
    m_statusReporter.ReportStateAfterFailedStop(dwOriginalState);
  } catch (...) {
    LogEvent(L"Service failed to shut down.", EVENTLOG_ERROR_TYPE);
    m_statusReporter.ReportStateAfterFailedStop(dwOriginalState);
  }
}

void CServiceBase::OnStart(DWORD, PWSTR*) {}
void CServiceBase::OnStop() {}
void CServiceBase::OnPause() { LogEvent(L"Vesquin in OnPause", EVENTLOG_INFORMATION_TYPE); }
void CServiceBase::OnContinue() {}
void CServiceBase::OnShutdown() {}
void CServiceBase::OnSystemSuspend() {}
void CServiceBase::OnSystemResume() {}

void CServiceBase::ReportStatus(DWORD dwCurrentState, DWORD dwWin32ExitCode, DWORD dwWaitHint) {
  m_statusReporter.Report(dwCurrentState, dwWin32ExitCode, dwWaitHint);
}

void CServiceBase::LogEvent(PCWSTR pszMessage, WORD wType) { m_eventLog.LogEvent(pszMessage, wType); }

void CServiceBase::LogError(PCWSTR pszFunction, DWORD dwError) { m_eventLog.LogError(pszFunction, dwError); }
