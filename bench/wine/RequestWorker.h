// The reader-to-worker hand-off as the design prescribes it, and nothing more: a
// first-in-first-out queue of requests under one critical section, a manual-reset event
// that wakes the one worker thread, and a stop flag. The worker applies each request with
// ApplyRequest, outside the lock.
#pragma once

#include <windows.h>

#include <atomic>
#include <queue>

class RequestWorker {
 public:
  explicit RequestWorker(const wchar_t *source);
  ~RequestWorker();
  RequestWorker(const RequestWorker &) = delete;
  RequestWorker &operator=(const RequestWorker &) = delete;

  // Creates the event and starts the thread; false when either fails.
  bool Start();
  // Appends under the lock, leaves it, then signals.
  void Push(DWORD request);
  // Sets the flag, wakes the worker and waits for it to end.
  void Stop();

 private:
  static DWORD WINAPI ThreadProc(LPVOID context);
  void Work();
  // The oldest request; false, with the event reset, when none is queued.
  bool TakeRequest(DWORD &request);

  const wchar_t *m_source;
  CRITICAL_SECTION m_lock;
  std::queue<DWORD> m_queue;
  HANDLE m_event = nullptr;
  HANDLE m_thread = nullptr;
  std::atomic<bool> m_stop{false};
};
