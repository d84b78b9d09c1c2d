// Test control of the simulated Native Wifi: interfaces with per-PHY radio states, and
// a record of every set call.
#pragma once

#include <functional>
#include <vector>

#include <wlanapi.h>

namespace winsim::wlan {

struct Phy {
  DOT11_RADIO_STATE software;
  DOT11_RADIO_STATE hardware;
};

struct SetCall {
  GUID interfaceGuid;
  WLAN_INTF_OPCODE opcode;
  DWORD dataSize;
  std::vector<BYTE> data;  // the bytes passed, dataSize of them
};

// Adds an interface (enumerated in the order added) and returns its GUID.
GUID AddInterface(const std::vector<Phy>& phys);
std::vector<Phy> InterfacePhys(const GUID& interfaceGuid);
// From now on WlanQueryInterface answers for this interface with a block of `bytes` bytes
// and that data size: the first bytes of the full radio state, as a service that answers
// with a shorter record would.
void SetRadioStateAnswerSize(const GUID& interfaceGuid, DWORD bytes);
std::vector<SetCall> SetCalls();
// Called on the calling thread at the start of every WlanSetInterface, outside any winsim
// lock, so a test can act while a request is being applied.
void OnSetInterface(std::function<void()> hook);
// The client version each WlanOpenHandle call asked for.
std::vector<DWORD> RequestedClientVersions();

}  // namespace winsim::wlan
