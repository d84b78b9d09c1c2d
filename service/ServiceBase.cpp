#include "ServiceBase.h"

#include <strsafe.h>

CServiceBase* CServiceBase::s_pInstance = nullptr;
DWORD CServiceBase::s_dwNextCheckPoint = 1;

BOOL CServiceBase::RunDispatcher(CServiceBase& service) {
  s_pInstance = &service;
  SERVICE_TABLE_ENTRYW serviceTable[] = {
      {const_cast<PWSTR>(service.m_pszServiceName), ServiceMainProc},
      {nullptr, nullptr},
  };
  BOOL fDispatched = StartServiceCtrlDispatcherW(serviceTable);
  if (fDispatched) {
    DWORD dwError = GetLastError();
    if (service.m_hServiceMainExited != nullptr) WaitForSingleObject(service.m_hServiceMainExited, INFINITE);
    // Waits for a control handler that may still be finishing.
    EnterCriticalSection(&service.m_csControl);
    LeaveCriticalSection(&service.m_csControl);
    SetLastError(dwError);
  }
  return fDispatched;
}

CServiceBase::CServiceBase(PCWSTR pszServiceName, DWORD dwControlsAccepted)
    : m_pszServiceName(pszServiceName),
      m_serviceStatus(),
      m_hServiceStatus(nullptr),
      m_queuedReports(),
      m_nQueuedReports(0),
      m_fSendingReports(false),
      m_fStopUnderWay(false),
      m_fServiceThreadRunning(false),
      m_fStoppedLeftToServiceThread(false),
      m_hServiceMainExited(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  m_serviceStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  m_serviceStatus.dwCurrentState = SERVICE_START_PENDING;
  m_serviceStatus.dwControlsAccepted = dwControlsAccepted;
  m_serviceStatus.dwWin32ExitCode = NO_ERROR;
  m_serviceStatus.dwServiceSpecificExitCode = 0;
  m_serviceStatus.dwCheckPoint = 0;
  m_serviceStatus.dwWaitHint = 0;
  InitializeCriticalSection(&m_csStatus);
  InitializeCriticalSection(&m_csControl);
}

CServiceBase::~CServiceBase() {
  if (m_hServiceMainExited != nullptr) CloseHandle(m_hServiceMainExited);
  DeleteCriticalSection(&m_csStatus);
  DeleteCriticalSection(&m_csControl);
}

void WINAPI CServiceBase::ServiceMainProc(DWORD dwArgc, PWSTR* pszArgv) {
  CServiceBase* service = s_pInstance;
  SERVICE_STATUS_HANDLE hServiceStatus =
      RegisterServiceCtrlHandlerExW(service->m_pszServiceName, ControlHandlerProc, nullptr);
  // The control handler may report as soon as it is registered, from the dispatcher thread.
  EnterCriticalSection(&service->m_csStatus);
  service->m_hServiceStatus = hServiceStatus;
  service->m_fServiceThreadRunning = hServiceStatus != nullptr;
  LeaveCriticalSection(&service->m_csStatus);
  if (hServiceStatus == nullptr) {
    // Without a status handle nothing can be reported to the Service Control Manager;
    // the event log is the only place left for the reason.
    service->LogError(L"RegisterServiceCtrlHandlerEx", GetLastError());
  } else {
    service->DoStart(dwArgc, pszArgv);
    // A stop or shutdown left its STOPPED to this thread; it is sent now unless the start
    // operation reported STOPPED itself. A handler that still runs decides first.
    EnterCriticalSection(&service->m_csControl);
    EnterCriticalSection(&service->m_csStatus);
    service->m_fServiceThreadRunning = false;
    bool fStoppedLeftToUs = service->m_fStoppedLeftToServiceThread;
    LeaveCriticalSection(&service->m_csStatus);
    LeaveCriticalSection(&service->m_csControl);
    if (fStoppedLeftToUs) service->ReportStatus(SERVICE_STOPPED);
  }
  // The last touch of the object on this thread.
  if (service->m_hServiceMainExited != nullptr) SetEvent(service->m_hServiceMainExited);
}

DWORD WINAPI CServiceBase::ControlHandlerProc(DWORD dwControl, DWORD dwEventType, PVOID, PVOID) {
  CServiceBase* service = s_pInstance;
  EnterCriticalSection(&service->m_csControl);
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
  LeaveCriticalSection(&service->m_csControl);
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
  EnterCriticalSection(&m_csStatus);
  DWORD dwOriginalState = m_serviceStatus.dwCurrentState;
  LeaveCriticalSection(&m_csStatus);
  try {
    ReportStatus(SERVICE_STOP_PENDING);
    OnStop();
    ReportStoppedAfterControl();
  } catch (DWORD dwError) {
    LogError(L"Service Stop", dwError);
    ReportStateAfterFailedStop(dwOriginalState);
  } catch (...) {
    LogEvent(L"Service failed to stop.", EVENTLOG_ERROR_TYPE);
    ReportStateAfterFailedStop(dwOriginalState);
  }
}

void CServiceBase::ReportStateAfterFailedStop(DWORD dwState) {
  EnterCriticalSection(&m_csStatus);
  m_fStopUnderWay = false;
  LeaveCriticalSection(&m_csStatus);
  ReportStatus(dwState);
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
  try {
    LogEvent(L"Vesquin in Shutdown", EVENTLOG_INFORMATION_TYPE);
    OnShutdown();
    ReportStoppedAfterControl();
  } catch (DWORD dwError) {
    LogError(L"Service Shutdown", dwError);
  } catch (...) {
    LogEvent(L"Service failed to shut down.", EVENTLOG_ERROR_TYPE);
  }
}

void CServiceBase::OnStart(DWORD, PWSTR*) {}
void CServiceBase::OnStop() {}
void CServiceBase::OnPause() { LogEvent(L"Vesquin in OnPause", EVENTLOG_INFORMATION_TYPE); }
void CServiceBase::OnContinue() {}
void CServiceBase::OnShutdown() {}
void CServiceBase::OnSystemSuspend() {}
void CServiceBase::OnSystemResume() {}

void CServiceBase::ReportStoppedAfterControl() {
  EnterCriticalSection(&m_csStatus);
  if (m_fServiceThreadRunning) {
    m_fStoppedLeftToServiceThread = true;
    LeaveCriticalSection(&m_csStatus);
    return;
  }
  LeaveCriticalSection(&m_csStatus);
  ReportStatus(SERVICE_STOPPED);
}

void CServiceBase::ReportStatus(DWORD dwCurrentState, DWORD dwWin32ExitCode) {
  EnterCriticalSection(&m_csStatus);
  // The record holds STOPPED from the moment that report is queued, and keeps it: nothing
  // is reported after STOPPED, since the process may end at any moment and the status
  // handle is not to be used again. A stop under way has been reported too, and the
  // start operation's RUNNING would undo it (it comes when a stop arrived during the start).
  if (m_serviceStatus.dwCurrentState == SERVICE_STOPPED ||
      (dwCurrentState == SERVICE_RUNNING && m_fStopUnderWay)) {
    LeaveCriticalSection(&m_csStatus);
    return;
  }
  if (dwCurrentState == SERVICE_STOP_PENDING) m_fStopUnderWay = true;
  m_serviceStatus.dwCurrentState = dwCurrentState;
  m_serviceStatus.dwWin32ExitCode = dwWin32ExitCode;
  m_serviceStatus.dwWaitHint = 0;
  m_serviceStatus.dwCheckPoint =
      (dwCurrentState == SERVICE_RUNNING || dwCurrentState == SERVICE_STOPPED) ? 0 : s_dwNextCheckPoint++;
  if (m_nQueuedReports == MAX_QUEUED_REPORTS) --m_nQueuedReports;
  m_queuedReports[m_nQueuedReports++] = m_serviceStatus;
  // Whoever is sending already sends this one too, after those queued before it.
  bool fSend = !m_fSendingReports;
  m_fSendingReports = true;
  LeaveCriticalSection(&m_csStatus);
  if (fSend) SendQueuedReports();
}

void CServiceBase::SendQueuedReports() {
  for (;;) {
    EnterCriticalSection(&m_csStatus);
    if (m_nQueuedReports == 0) {
      m_fSendingReports = false;
      LeaveCriticalSection(&m_csStatus);
      return;
    }
    SERVICE_STATUS status = m_queuedReports[0];
    for (unsigned i = 1; i < m_nQueuedReports; ++i) m_queuedReports[i - 1] = m_queuedReports[i];
    --m_nQueuedReports;
    SERVICE_STATUS_HANDLE hServiceStatus = m_hServiceStatus;
    LeaveCriticalSection(&m_csStatus);
    SetServiceStatus(hServiceStatus, &status);
  }
}

void CServiceBase::LogEvent(PCWSTR pszMessage, WORD wType) {
  HANDLE hEventSource = RegisterEventSourceW(nullptr, m_pszServiceName);
  if (hEventSource == nullptr) return;
  LPCWSTR lpszStrings[2] = {m_pszServiceName, pszMessage};
  ReportEventW(hEventSource, wType, 0, 0, nullptr, 2, 0, lpszStrings, nullptr);
  DeregisterEventSource(hEventSource);
}

void CServiceBase::LogError(PCWSTR pszFunction, DWORD dwError) {
  WCHAR szMessage[260];
  // A name too long for the buffer is cut; the entry still carries what fits.
  StringCchPrintfW(szMessage, ARRAYSIZE(szMessage), L"%ls failed w/err 0x%08lx", pszFunction,
                   static_cast<unsigned long>(dwError));
  LogEvent(szMessage, EVENTLOG_ERROR_TYPE);
}
