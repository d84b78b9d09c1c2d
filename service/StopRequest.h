// A stop asked of the service: the flag that the worker and the device loop test, and
// the event that wakes the device loop's waits when it is set. The control-handler
// thread sets it; the start operation makes the event on the service thread, and a
// stop that comes before the event exists is not lost.
#pragma once

#include <windows.h>

#include <atomic>

#include "ResourceHolders.h"

class CStopRequest {
 public:
  CStopRequest() = default;
  CStopRequest(const CStopRequest&) = delete;
  CStopRequest& operator=(const CStopRequest&) = delete;

  // Makes the wake-up event (manual reset); it is signalled at once when the stop has
  // already been asked for. Throws the Windows error code when it cannot be made.
  void CreateWakeEvent();
  // Sets the flag, then signals the event if it has been made. Never cleared.
  void Request();
  bool IsRequested() const { return m_fStopRequested.load() != 0; }
  // The event to wait on beside the one of a pending request; null before
  // CreateWakeEvent.
  HANDLE WakeEvent() const { return m_hPublishedEvent.load(); }

 private:
  std::atomic<LONG> m_fStopRequested{0};
  KernelHandle m_hStopEvent;
  // The event's handle as the control-handler thread sees it: a stop may come while the
  // service thread is still making the event.
  std::atomic<HANDLE> m_hPublishedEvent{nullptr};
};
