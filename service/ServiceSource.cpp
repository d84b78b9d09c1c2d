// The service object's queue, worker thread and its stop, shutdown and resume
// operations. The start operation and the device loop are in SwitchDeviceChannel.cpp.
#include "ServiceSource.h"

#include "CriticalSectionLock.h"
#include "ProductRules.h"

CServiceSource::CServiceSource()
    : CServiceBase(SERVICE_NAME, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_POWEREVENT),
      m_fStopRequested(0),
      m_hDevice(INVALID_HANDLE_VALUE),
      m_hStateEvent(nullptr),
      m_hStopEvent(nullptr),
      m_hIoEvent(nullptr) {
  m_fResumed.store(false);
  InitializeCriticalSection(&m_csStateQueue);
}

CServiceSource::~CServiceSource() {
  if (m_hStateEvent != nullptr) {
    CloseHandle(m_hStateEvent);
    m_hStateEvent = nullptr;
  }
  if (HANDLE hStopEvent = m_hStopEvent.exchange(nullptr)) CloseHandle(hStopEvent);
  if (m_hIoEvent != nullptr) {
    CloseHandle(m_hIoEvent);
    m_hIoEvent = nullptr;
  }
  DeleteCriticalSection(&m_csStateQueue);
}

void CServiceSource::OnStop() {
  LogEvent(L"Vesquin in OnStop", EVENTLOG_INFORMATION_TYPE);
  m_fStopRequested = 1;
  // The device loop cancels its own pending request when it sees this event, so the
  // device handle is only ever touched by the thread that opens and closes it.
  if (HANDLE hStopEvent = m_hStopEvent.load()) SetEvent(hStopEvent);
}

void CServiceSource::OnShutdown() {
  LogEvent(L"Vesquin in shutdown", EVENTLOG_INFORMATION_TYPE);
  OnStop();
}

void CServiceSource::OnSystemResume() {
  m_fResumed.exchange(true);
  LogEvent(L"OnSystemResume", EVENTLOG_INFORMATION_TYPE);
}

DWORD WINAPI CServiceSource::StateQueueWorkerThread(LPVOID pContext) {
  static_cast<CServiceSource*>(pContext)->StateQueueWorker();
  return 0;
}

bool CServiceSource::TakeQueuedState(DWORD& dwState) {
  const CCriticalSectionLock lock(m_csStateQueue);
  if (m_stateQueue.empty()) {
    // Reset under the lock, before the stop flag is tested again: a request appended
    // after this point, and the signal at the end of the device loop, both come after
    // the reset, so the worker's wait returns for them.
    ResetEvent(m_hStateEvent);
    return false;
  }
  dwState = m_stateQueue.front();
  m_stateQueue.pop();
  return true;
}

void CServiceSource::StateQueueWorker() {
  while (!m_fStopRequested) {
    DWORD dwState = 0;
    if (TakeQueuedState(dwState)) {
      ProcessHotkeyPressed(dwState);
      continue;
    }
    if (m_fStopRequested) break;
    if (WaitForSingleObject(m_hStateEvent, INFINITE) != WAIT_OBJECT_0) {
      LogError(L"WaitForSingleObject", GetLastError());
      break;
    }
  }
}
