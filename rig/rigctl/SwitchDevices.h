// The device node and device interface through which the product finds the
// switch: a root device made with SetupAPI, carrying the switch's hardware ID,
// with an interface of the switch class whose link leads to the stand-in driver.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "RadioSwitchDevice.h"

namespace rig {

inline constexpr const wchar_t kSwitchHardwareId[] = RADIO_SWITCH_HARDWARE_ID;
// Root devices of the rig are ROOT\RADIOSWITCH\0000, 0001, ...
inline constexpr const wchar_t kRootDeviceName[] = L"RADIOSWITCH";

struct SwitchDevice {
  std::wstring instanceId;
  std::wstring hardwareIds;  // comma-separated
};

struct SwitchInterface {
  std::wstring path;  // \\?\root#radioswitch#0000#{...}
  bool linked;        // listed by SetupAPI as present
};

// Registers a present root device with the hardware ID and, when withInterface,
// an interface of the switch class on it (Linked = 1). Returns the interface path,
// or the device's instance ID when there is no interface.
std::wstring AddSwitchDevice(const std::wstring &hardwareId, bool withInterface);
std::vector<SwitchDevice> ListSwitchDevices();
// Every interface of the switch class, present or not.
std::vector<SwitchInterface> ListSwitchInterfaces();
void SetInterfaceLinked(const std::wstring &path, bool linked);

}  // namespace rig
