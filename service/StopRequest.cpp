#include "StopRequest.h"

#include "ManualResetEvent.h"

void CStopRequest::CreateWakeEvent() {
  m_hStopEvent = CreateManualResetEvent();
  m_hPublishedEvent = m_hStopEvent.get();
  // A stop that came before the event existed only set the flag; make the event say so.
  if (IsRequested()) SetEvent(m_hStopEvent.get());
}

void CStopRequest::Request() {
  m_fStopRequested = 1;
  // The device loop cancels its own pending request when it sees this event, so the
  // device handle is only ever touched by the thread that opens and closes it.
  if (HANDLE hStopEvent = m_hPublishedEvent.load()) SetEvent(hStopEvent);
}
