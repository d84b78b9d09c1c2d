// The queue of on/off requests (0 = off, 1 = on) between the device loop, its only
// producer, and the worker thread, its only consumer, which applies them one at a time
// and in order through the WLAN radio controller. The lock is held only while a request
// is appended or taken, never while one is applied.
#pragma once

#include <windows.h>

#include <queue>

#include "ResourceHolders.h"
#include "ServiceEventLog.h"
#include "StopRequest.h"
#include "WlanRadioController.h"

class CStateQueue {
 public:
  // The worker ends once stopRequest is set; its failed wait is written to eventLog.
  CStateQueue(const CServiceEventLog& eventLog, const CStopRequest& stopRequest, CWlanRadioController& radios);
  CStateQueue(const CStateQueue&) = delete;
  CStateQueue& operator=(const CStateQueue&) = delete;

  // Makes the event that wakes the worker. Throws the Windows error code.
  void CreateStateEvent();
  // Starts the worker thread, which waits for the first request. Throws
  // std::runtime_error when the thread cannot be created.
  void StartWorker();
  // The producer's side: appends the request at the back, then wakes the worker.
  void Append(DWORD dwState);
  // Once the stop is set: wakes the worker, waits until it has ended and closes its
  // handle. Requests still queued are dropped. Nothing to do when it never started.
  void EndWorker();

 private:
  static DWORD WINAPI StateQueueWorkerThread(LPVOID pContext);
  void StateQueueWorker();
  // Takes the oldest queued request; false, with the state event reset, when none is queued.
  bool TakeQueuedState(DWORD& dwState);

  const CServiceEventLog& m_eventLog;
  const CStopRequest& m_stopRequest;
  CWlanRadioController& m_radios;
  // Declared in the order that releases the event first, then the lock, then the queue.
  std::queue<DWORD> m_stateQueue;
  CriticalSection m_csStateQueue;
  KernelHandle m_hStateEvent;
  KernelHandle m_hWorker;
};
