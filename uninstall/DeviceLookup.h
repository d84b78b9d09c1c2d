// Finding every present device that carries a given hardware ID.
#pragma once

#include <windows.h>
#include <setupapi.h>

#include <functional>

// Called once per selected device with the device information set and the device's
// element, both valid for the duration of the call. Whatever the handler attaches to
// the element it releases before it returns.
using DeviceHandler = std::function<void(HDEVINFO hDevInfo, PSP_DEVINFO_DATA pDevInfoData)>;

// Calls `handler` for every present device of any setup class on the local machine one
// of whose hardware IDs, or failing those one of whose compatible IDs, equals
// `pszHardwareId` ignoring the case of ASCII letters; in enumeration order. Reports
// nothing. An exception from the handler or std::bad_alloc passes through, with the set
// and every list released.
void ForEachMatchingDevice(LPCWSTR pszHardwareId, const DeviceHandler& handler);

// Whole-string equality with A-Z and a-z folded to one case; every other character must
// be identical.
bool IsSameDeviceId(LPCWSTR pszLeft, LPCWSTR pszRight);
