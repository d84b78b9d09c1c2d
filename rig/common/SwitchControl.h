// rigctl's and the probe's side of the stand-in driver's control device.
#pragma once

#include <windows.h>
#include <winioctl.h>

#include "../driver/RigControl.h"
#include "ResourceHolders.h"

#include <string>

namespace rig {

class SwitchControl {
 public:
  // Opens the control device; throws RigFailure when the driver is not running.
  SwitchControl();

  void DeliverValue(ULONG value);
  void FailNextRead();
  void SetStatusAnswer(bool fail, ULONG value);
  RIG_SWITCH_STATE QueryState();
  // true once a read is pending on the switch device, false after timeoutMs.
  bool WaitReadPending(DWORD timeoutMs);
  // Links a device interface path (\\?\...) to the switch device.
  void LinkInterface(const std::wstring &interfacePath);

 private:
  // stampReadCompletion: the request completes a read; stamped right before it is sent.
  void Send(DWORD code, const void *input, DWORD inputSize, void *output, DWORD outputSize, const wchar_t *what,
            bool stampReadCompletion = false);

  FileHandle m_device;
};

}  // namespace rig
