// The Native Wifi functions of the references, bound once at run time from the system
// folder's wlanapi.dll, as the product binds them: the library is not imported (an
// imported one would be looked for beside the program first, and loaded at the start).
#pragma once

#include <windows.h>
#include <wlanapi.h>

struct ReferenceWlanFunctions {
  decltype(&::WlanOpenHandle) openHandle;
  decltype(&::WlanCloseHandle) closeHandle;
  decltype(&::WlanEnumInterfaces) enumInterfaces;
  decltype(&::WlanQueryInterface) queryInterface;
  decltype(&::WlanSetInterface) setInterface;
  decltype(&::WlanFreeMemory) freeMemory;
};

// The bound functions, loaded by the first call from whichever thread makes it; null when
// the library or one of its functions is missing, with the error code in error.
const ReferenceWlanFunctions *BindWlan(DWORD &error);
