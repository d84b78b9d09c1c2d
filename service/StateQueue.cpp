#include "StateQueue.h"

#include <stdexcept>

#include "CriticalSectionLock.h"
#include "ManualResetEvent.h"

CStateQueue::CStateQueue(const CServiceEventLog& eventLog, const CStopRequest& stopRequest,
                         CWlanRadioController& radios)
    : m_eventLog(eventLog), m_stopRequest(stopRequest), m_radios(radios) {}

void CStateQueue::CreateStateEvent() { m_hStateEvent = CreateManualResetEvent(); }

void CStateQueue::StartWorker() {
  m_hWorker.reset(CreateThread(nullptr, 0, StateQueueWorkerThread, this, 0, nullptr));
  if (!m_hWorker) throw std::runtime_error("the worker thread could not be created");
}

void CStateQueue::Append(DWORD dwState) {
  {
    const CCriticalSectionLock lock(m_csStateQueue);
    m_stateQueue.push(dwState);
  }
  SetEvent(m_hStateEvent.get());
}

void CStateQueue::EndWorker() {
  if (!m_hWorker) return;
  SetEvent(m_hStateEvent.get());
  WaitForSingleObject(m_hWorker.get(), INFINITE);
  m_hWorker.reset();
}

DWORD WINAPI CStateQueue::StateQueueWorkerThread(LPVOID pContext) {
  static_cast<CStateQueue*>(pContext)->StateQueueWorker();
  return 0;
}

bool CStateQueue::TakeQueuedState(DWORD& dwState) {
  const CCriticalSectionLock lock(m_csStateQueue);
  if (m_stateQueue.empty()) {
    // Reset under the lock, before the stop flag is tested again: a request appended
    // after this point, and the signal that ends the worker, both come after the reset,
    // so the worker's wait returns for them.
    ResetEvent(m_hStateEvent.get());
    return false;
  }
  dwState = m_stateQueue.front();
  m_stateQueue.pop();
  return true;
}

void CStateQueue::StateQueueWorker() {
  while (!m_stopRequest.IsRequested()) {
    DWORD dwState = 0;
    if (TakeQueuedState(dwState)) {
      m_radios.ProcessHotkeyPressed(dwState);
      continue;
    }
    if (m_stopRequest.IsRequested()) break;
    if (WaitForSingleObject(m_hStateEvent.get(), INFINITE) != WAIT_OBJECT_0) {
      m_eventLog.LogError(L"WaitForSingleObject", GetLastError());
      break;
    }
  }
}
