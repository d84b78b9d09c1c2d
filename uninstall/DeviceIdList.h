// A device's hardware or compatible IDs, read from a REG_MULTI_SZ device property.
#pragma once

#include <windows.h>
#include <setupapi.h>

#include "ResourceHolders.h"

// Returns the property's strings as a null-ended array of pointers, in stored order, or
// null when the property cannot be read. The strings live in one heap buffer that the
// slot just ahead of the first entry holds; FreeDeviceIdList releases both. The value
// need not be terminated: the list always is. Throws std::bad_alloc when memory runs out.
LPWSTR* ReadDeviceIdList(HDEVINFO hDevInfo, PSP_DEVINFO_DATA pDevInfoData, DWORD dwProperty);
void FreeDeviceIdList(LPWSTR* ppszIdList);

// Not among the holders of ResourceHolders.h: its release call is the lookup's own.
using DeviceIdList = UniqueResource<LPWSTR*, FreeDeviceIdList>;
