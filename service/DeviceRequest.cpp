#include "DeviceRequest.h"

std::atomic<CDeviceRequest*> CDeviceRequest::s_pKept{nullptr};

OVERLAPPED& CDeviceRequest::Start(HANDLE hEvent) {
  m_dwValue = 0;
  m_overlapped = OVERLAPPED{};
  m_overlapped.hEvent = hEvent;
  return m_overlapped;
}

void CDeviceRequest::KeepForTheProcess(std::unique_ptr<CDeviceRequest> request) {
  // A list with no way out: each process gives up on at most one request per service
  // run, and a test process runs a service many times.
  CDeviceRequest* pKept = request.release();
  pKept->m_pNextKept = s_pKept.load();
  while (!s_pKept.compare_exchange_weak(pKept->m_pNextKept, pKept)) {
  }
}
