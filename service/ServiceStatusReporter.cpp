#include "ServiceStatusReporter.h"

#include "CriticalSectionLock.h"

CServiceStatusReporter::CServiceStatusReporter(DWORD dwControlsAccepted, DWORD& dwNextCheckPoint)
    : m_serviceStatus(),
      m_hServiceStatus(nullptr),
      m_dwNextCheckPoint(dwNextCheckPoint),
      m_queuedReports(),
      m_nQueuedReports(0),
      m_fSendingReports(false),
      m_fStopUnderWay(false),
      m_fRunningHeldBack(false),
      m_fServiceThreadRunning(false),
      m_fStoppedLeftToServiceThread(false) {
  m_serviceStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  m_serviceStatus.dwCurrentState = SERVICE_START_PENDING;
  m_serviceStatus.dwControlsAccepted = dwControlsAccepted;
  m_serviceStatus.dwWin32ExitCode = NO_ERROR;
  m_serviceStatus.dwServiceSpecificExitCode = 0;
  m_serviceStatus.dwCheckPoint = 0;
  m_serviceStatus.dwWaitHint = 0;
  InitializeCriticalSection(&m_csStatus);
}

CServiceStatusReporter::~CServiceStatusReporter() { DeleteCriticalSection(&m_csStatus); }

void CServiceStatusReporter::Attach(SERVICE_STATUS_HANDLE hServiceStatus) {
  // The control handler may report as soon as it is registered, from the dispatcher thread.
  CCriticalSectionLock lock(m_csStatus);
  m_hServiceStatus = hServiceStatus;
  m_fServiceThreadRunning = hServiceStatus != nullptr;
}

DWORD CServiceStatusReporter::CurrentState() {
  CCriticalSectionLock lock(m_csStatus);
  return m_serviceStatus.dwCurrentState;
}

void CServiceStatusReporter::Report(DWORD dwCurrentState, DWORD dwWin32ExitCode, DWORD dwWaitHint) {
  bool fSend = false;
  {
    CCriticalSectionLock lock(m_csStatus);
    fSend = QueueReport(dwCurrentState, dwWin32ExitCode, dwWaitHint);
  }
  if (fSend) SendQueuedReports();
}

bool CServiceStatusReporter::QueueReport(DWORD dwCurrentState, DWORD dwWin32ExitCode, DWORD dwWaitHint) {
  // The record holds STOPPED from the moment that report is queued, and keeps it:
  // nothing is reported after STOPPED, since the process may end at any moment and the
  // status handle is not to be used again. A stop under way has been reported too, and
  // the start operation's RUNNING would undo it (it comes when a stop or a shutdown
  // arrived during the start): it waits until the stop has failed.
  if (m_serviceStatus.dwCurrentState == SERVICE_STOPPED) return false;
  if (dwCurrentState == SERVICE_RUNNING && m_fStopUnderWay) {
    m_fRunningHeldBack = true;
    return false;
  }
  if (dwCurrentState == SERVICE_STOP_PENDING) m_fStopUnderWay = true;
  m_serviceStatus.dwCurrentState = dwCurrentState;
  m_serviceStatus.dwWin32ExitCode = dwWin32ExitCode;
  m_serviceStatus.dwWaitHint = dwWaitHint;
  m_serviceStatus.dwCheckPoint =
      (dwCurrentState == SERVICE_RUNNING || dwCurrentState == SERVICE_STOPPED) ? 0 : m_dwNextCheckPoint++;
  if (m_nQueuedReports == MAX_QUEUED_REPORTS) --m_nQueuedReports;
  m_queuedReports[m_nQueuedReports++] = m_serviceStatus;
  // Whoever is sending already sends this one too, after those queued before it.
  if (m_fSendingReports) return false;
  m_fSendingReports = true;
  return true;
}

void CServiceStatusReporter::SendQueuedReports() {
  for (;;) {
    SERVICE_STATUS status;
    SERVICE_STATUS_HANDLE hServiceStatus;
    {
      CCriticalSectionLock lock(m_csStatus);
      if (m_nQueuedReports == 0) {
        m_fSendingReports = false;
        return;
      }
      status = m_queuedReports[0];
      for (unsigned i = 1; i < m_nQueuedReports; ++i) m_queuedReports[i - 1] = m_queuedReports[i];
      --m_nQueuedReports;
      hServiceStatus = m_hServiceStatus;
    }
    SetServiceStatus(hServiceStatus, &status);
  }
}

void CServiceStatusReporter::ReportStoppedAfterControl() {
  {
    CCriticalSectionLock lock(m_csStatus);
    if (m_fServiceThreadRunning) {
      m_fStoppedLeftToServiceThread = true;
      return;
    }
  }
  Report(SERVICE_STOPPED);
}

void CServiceStatusReporter::ReportStateAfterFailedStop(DWORD dwState) {
  bool fSend = false;
  {
    // One step under the lock: a RUNNING of the start comes either before it (held back,
    // and sent here) or after it (sent as it comes), never lost between the two.
    CCriticalSectionLock lock(m_csStatus);
    m_fStopUnderWay = false;
    // The start got as far as RUNNING meanwhile: the state before the stop is no longer
    // the service's, and the service manager must not be left at it.
    if (m_fRunningHeldBack) dwState = SERVICE_RUNNING;
    m_fRunningHeldBack = false;
    fSend = QueueReport(dwState, NO_ERROR, 0);
  }
  if (fSend) SendQueuedReports();
}

bool CServiceStatusReporter::ServiceThreadEnded() {
  CCriticalSectionLock lock(m_csStatus);
  m_fServiceThreadRunning = false;
  return m_fStoppedLeftToServiceThread;
}
