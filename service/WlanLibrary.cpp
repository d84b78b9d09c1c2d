// Loading wlanapi.dll from the system folder and binding the functions the radio
// controller calls.
#include "WlanLibrary.h"

#include <utility>

#include "CriticalSectionLock.h"
#include "SystemLibrary.h"

namespace {

const WCHAR WLAN_LIBRARY_NAME[] = L"wlanapi.dll";

// A failed call must not pass for a success when it left no error code.
DWORD LastErrorOr(DWORD dwFallback) {
  DWORD dwError = GetLastError();
  return dwError != ERROR_SUCCESS ? dwError : dwFallback;
}

bool BindAll(HMODULE hModule, WlanFunctions& functions) {
  return BindFunction(hModule, "WlanOpenHandle", functions.pfnOpenHandle) &&
         BindFunction(hModule, "WlanCloseHandle", functions.pfnCloseHandle) &&
         BindFunction(hModule, "WlanEnumInterfaces", functions.pfnEnumInterfaces) &&
         BindFunction(hModule, "WlanQueryInterface", functions.pfnQueryInterface) &&
         BindFunction(hModule, "WlanSetInterface", functions.pfnSetInterface) &&
         BindFunction(hModule, "WlanFreeMemory", functions.pfnFreeMemory);
}

}  // namespace

CWlanLibrary::CWlanLibrary() : m_functions{} {}

const WlanFunctions* CWlanLibrary::Bind(DWORD& dwError) {
  const CCriticalSectionLock lock(m_csBind);
  if (m_hModule) return &m_functions;

  LibraryModule module(LoadSystemLibrary(WLAN_LIBRARY_NAME));
  if (!module) {
    dwError = LastErrorOr(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  WlanFunctions functions{};
  if (!BindAll(module.get(), functions)) {
    // Taken before the library is freed, which may change the last error.
    dwError = LastErrorOr(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  m_functions = functions;
  m_hModule = std::move(module);
  return &m_functions;
}
