// The Native Wifi functions, bound at run time from the system folder's wlanapi.dll.
// wlanapi.dll is not one of the libraries that Windows always takes from the system
// folder: imported, it would be looked for beside the program first, where a copy put
// there would run as LocalSystem. Loaded through LoadSystemLibrary, it and what it
// depends on come from the system folder alone, on every Windows the service runs on.
#pragma once

#include <windows.h>
#include <wlanapi.h>

struct WlanFunctions {
  decltype(&::WlanOpenHandle) pfnOpenHandle;
  decltype(&::WlanCloseHandle) pfnCloseHandle;
  decltype(&::WlanEnumInterfaces) pfnEnumInterfaces;
  decltype(&::WlanQueryInterface) pfnQueryInterface;
  decltype(&::WlanSetInterface) pfnSetInterface;
  decltype(&::WlanFreeMemory) pfnFreeMemory;
};

// The library, loaded and bound by the first call that succeeds, from whichever thread
// makes it, and released with the object; the object outlives every thread that uses it.
class CWlanLibrary {
 public:
  CWlanLibrary();
  ~CWlanLibrary();
  CWlanLibrary(const CWlanLibrary&) = delete;
  CWlanLibrary& operator=(const CWlanLibrary&) = delete;

  // The bound functions; they stay valid as long as the object. Null when the library
  // cannot be loaded or one of its functions cannot be bound, with that call's error in
  // dwError; nothing is kept then, and the next call tries again.
  const WlanFunctions* Bind(DWORD& dwError);

 private:
  // Held while the library is looked at or loaded; set once, both fields keep their
  // values until the object goes.
  CRITICAL_SECTION m_csBind;
  HMODULE m_hModule;
  WlanFunctions m_functions;
};
