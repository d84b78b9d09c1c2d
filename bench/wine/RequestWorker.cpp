#include "RequestWorker.h"

#include "CriticalSectionLock.h"
#include "ReferenceRadio.h"

RequestWorker::RequestWorker(const wchar_t *source) : m_source(source) { InitializeCriticalSection(&m_lock); }

RequestWorker::~RequestWorker() {
  Stop();
  if (m_event != nullptr) CloseHandle(m_event);
  DeleteCriticalSection(&m_lock);
}

bool RequestWorker::Start() {
  m_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (m_event == nullptr) return false;
  m_thread = CreateThread(nullptr, 0, ThreadProc, this, 0, nullptr);
  return m_thread != nullptr;
}

void RequestWorker::Push(DWORD request) {
  {
    const CCriticalSectionLock lock(m_lock);
    m_queue.push(request);
  }
  SetEvent(m_event);
}

void RequestWorker::Stop() {
  if (m_thread == nullptr) return;
  m_stop.store(true);
  SetEvent(m_event);
  WaitForSingleObject(m_thread, INFINITE);
  CloseHandle(m_thread);
  m_thread = nullptr;
}

DWORD WINAPI RequestWorker::ThreadProc(LPVOID context) {
  static_cast<RequestWorker *>(context)->Work();
  return 0;
}

// The event is reset under the lock before the queue and the flag are looked at, so a
// request or a stop that comes after the look makes the wait return.
void RequestWorker::Work() {
  while (!m_stop.load()) {
    DWORD request = 0;
    if (TakeRequest(request)) {
      ApplyRequest(m_source, request);
      continue;
    }
    if (m_stop.load() || WaitForSingleObject(m_event, INFINITE) != WAIT_OBJECT_0) break;
  }
}

bool RequestWorker::TakeRequest(DWORD &request) {
  const CCriticalSectionLock lock(m_lock);
  if (m_queue.empty()) {
    ResetEvent(m_event);
    return false;
  }
  request = m_queue.front();
  m_queue.pop();
  return true;
}
