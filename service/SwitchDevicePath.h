// Finds the radio-switch device by its device-interface class.
#pragma once

#include <windows.h>

// Copies the device path of the first present interface of the switch's class into
// pszDevicePath (MAX_PATH characters). False when there is none, SetupAPI fails, or the
// path does not fit (the buffer then holds its first MAX_PATH - 1 characters).
bool FindSwitchDevicePath(PWSTR pszDevicePath);
