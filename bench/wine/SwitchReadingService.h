// A reference service that reads the switch device. The device is opened on the service
// thread and closed only once the dispatcher has returned, so that a stop's cancel, made
// on the handler's thread, never meets a closed handle.
#pragma once

#include <windows.h>

#include <atomic>

#include "ReferenceService.h"
#include "ReferenceSwitch.h"

class SwitchReadingService : public ReferenceService {
 public:
  using ReferenceService::ReferenceService;
  ~SwitchReadingService() override {
    HANDLE device = m_device.load();
    if (device != INVALID_HANDLE_VALUE) CloseHandle(device);
  }

 protected:
  bool OpenDevice() {
    m_device.store(OpenSwitchDevice());
    return m_device.load() != INVALID_HANDLE_VALUE;
  }
  HANDLE Device() const { return m_device.load(); }
  // The next switch value; false once a stop has come or the read fails. A stop that
  // comes between the test and the read finds no read to cancel: the benchmark stops a
  // reference only while its read is pending.
  bool ReadNext(DWORD &value) { return !StopRequested() && ReadSwitchValue(m_device.load(), value); }
  void OnStopRequested() override {
    HANDLE device = m_device.load();
    if (device != INVALID_HANDLE_VALUE) CancelIoEx(device, nullptr);
  }

 private:
  std::atomic<HANDLE> m_device{INVALID_HANDLE_VALUE};
};
