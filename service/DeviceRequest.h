// The memory that one overlapped request on the switch device writes: the 4-byte value
// and the OVERLAPPED record. The device may write into both until the request has
// ended, so they belong to a holder of their own rather than to the device loop's stack.
// When a stop has given up waiting for a cancelled request that the driver does not end,
// the holder is kept for the rest of the process instead of being released with the loop.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>

class CDeviceRequest {
 public:
  CDeviceRequest() = default;
  CDeviceRequest(const CDeviceRequest&) = delete;
  CDeviceRequest& operator=(const CDeviceRequest&) = delete;

  // Clears the value and the record for the next request, whose completion sets hEvent.
  OVERLAPPED& Start(HANDLE hEvent);
  DWORD& Value() { return m_dwValue; }
  OVERLAPPED& Overlapped() { return m_overlapped; }

  // The request was given up on before it ended: the device may still write here, and
  // no further request may use this memory.
  void MarkOutstanding() { m_fOutstanding = true; }
  bool IsOutstanding() const { return m_fOutstanding; }

  // Keeps the holder of a request given up on until the process ends (reachable, never
  // released): whatever the device still writes lands in memory that nothing else uses.
  static void KeepForTheProcess(std::unique_ptr<CDeviceRequest> request);

 private:
  DWORD m_dwValue = 0;
  OVERLAPPED m_overlapped = {};
  bool m_fOutstanding = false;
  CDeviceRequest* m_pNextKept = nullptr;

  static std::atomic<CDeviceRequest*> s_pKept;
};
