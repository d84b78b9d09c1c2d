// The switch device as the design has the service find, open and read it, with nothing
// added: the first present interface of the switch class, opened for synchronous reads,
// and the status request.
#pragma once

#include <windows.h>

// INVALID_HANDLE_VALUE when no interface is present or it cannot be opened.
HANDLE OpenSwitchDevice();
// Blocks until the device completes the read; false when it fails (or is cancelled).
bool ReadSwitchValue(HANDLE device, DWORD &value);
// IOCTL_RADIO_SWITCH_QUERY_STATUS; false when it fails.
bool QuerySwitchStatus(HANDLE device, DWORD &value);
