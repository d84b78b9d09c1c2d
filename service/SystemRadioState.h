// The system's airplane-mode setting, as the radio manager keeps it in the registry.
#pragma once

#include <windows.h>

// The airplane-mode value that means on.
inline constexpr DWORD SYSTEM_RADIO_STATE_AIRPLANE_MODE = 1;

// Reads the default value of the SystemRadioState key into *pdwState and returns it.
// A key or value that cannot be read leaves *pdwState as it was.
DWORD ReadSystemRadioState(DWORD* pdwState);
