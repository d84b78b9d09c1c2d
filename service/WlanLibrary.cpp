// Loading wlanapi.dll from the system folder and binding the functions the radio
// controller calls.
#include "WlanLibrary.h"

#include "CriticalSectionLock.h"
#include "ResourceHolders.h"
#include "SystemLibrary.h"

namespace {

const WCHAR WLAN_LIBRARY_NAME[] = L"wlanapi.dll";

// A failed call must not pass for a success when it left no error code.
DWORD LastErrorOr(DWORD dwFallback) {
  DWORD dwError = GetLastError();
  return dwError != ERROR_SUCCESS ? dwError : dwFallback;
}

template <typename Function>
bool BindFunction(HMODULE hModule, const char* pszName, Function& pfnFunction) {
  FARPROC pfnExport = GetProcAddress(hModule, pszName);
  if (pfnExport == nullptr) return false;
  // Through the generic function pointer type, which converts to and from every other.
  pfnFunction = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(pfnExport));
  return true;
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

CWlanLibrary::CWlanLibrary() : m_hModule(nullptr), m_functions{} { InitializeCriticalSection(&m_csBind); }

CWlanLibrary::~CWlanLibrary() {
  if (m_hModule != nullptr) FreeLibrary(m_hModule);
  DeleteCriticalSection(&m_csBind);
}

const WlanFunctions* CWlanLibrary::Bind(DWORD& dwError) {
  const CCriticalSectionLock lock(m_csBind);
  if (m_hModule != nullptr) return &m_functions;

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
  m_hModule = module.release();
  return &m_functions;
}
