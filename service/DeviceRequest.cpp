#include "DeviceRequest.h"

std::atomic<CDeviceRequest*> CDeviceRequest::s_pKept{nullptr};

OVERLAPPED& CDeviceRequest::Start(HANDLE hEvent) {
  m_dwValue = 0;
  m_overlapped = OVERLAPPED{};
  m_overlapped.hEvent = hEvent;
  return m_overlapped;
}

void CDeviceRequest::KeepForTheProcess(std::unique_ptr<CDeviceRequest> request) {
  // Pushed onto a list that is never emptied, which keeps the holder reachable: a service
  // run gives up on one request at most, and a process runs the service once (a test
  // process runs it many times, one run after the other).
  CDeviceRequest* pKept = request.release();
  pKept->m_pNextKept = s_pKept.load();
  while (!s_pKept.compare_exchange_weak(pKept->m_pNextKept, pKept)) {
  }
}
