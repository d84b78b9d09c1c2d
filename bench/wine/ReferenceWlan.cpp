/*
 * Loads wlanapi.dll and looks up its functions once per process, keeping them in a static table.
 * Threads that call BindWlan at the same time wait until LoadAndBind has finished; after that the
 * statics are only read, so they need no lock.
 */
#include "ReferenceWlan.h"

namespace {

INIT_ONCE s_bindOnce = INIT_ONCE_STATIC_INIT;
ReferenceWlanFunctions s_functions;
bool s_bound = false;
DWORD s_error = ERROR_SUCCESS;

template <typename Function>
bool Bind(HMODULE library, const char *name, Function &function) {
  FARPROC address = GetProcAddress(library, name);
  function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
  return address != nullptr;
}

// The library stays loaded for the life of the process: the functions are used until it ends.
BOOL CALLBACK LoadAndBind(PINIT_ONCE, PVOID, PVOID *) {
  HMODULE library = LoadLibraryExW(L"wlanapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (library == nullptr) {
    s_error = GetLastError();
    // TRUE marks the one-time step as done even after a failure, so the failure is remembered and
    // later calls do not load again.
    return TRUE;
  }
  s_bound = Bind(library, "WlanOpenHandle", s_functions.openHandle) &&
            Bind(library, "WlanCloseHandle", s_functions.closeHandle) &&
            Bind(library, "WlanEnumInterfaces", s_functions.enumInterfaces) &&
            Bind(library, "WlanQueryInterface", s_functions.queryInterface) &&
            Bind(library, "WlanSetInterface", s_functions.setInterface) &&
            Bind(library, "WlanFreeMemory", s_functions.freeMemory);
  if (!s_bound) {
    // Taken before FreeLibrary, which could overwrite the last error.
    s_error = GetLastError();
    FreeLibrary(library);
  }
  return TRUE;
}

}  // namespace

const ReferenceWlanFunctions *BindWlan(DWORD &error) {
  InitOnceExecuteOnce(&s_bindOnce, LoadAndBind, nullptr, nullptr);
  if (!s_bound) {
    error = s_error != ERROR_SUCCESS ? s_error : ERROR_PROC_NOT_FOUND;
    return nullptr;
  }
  return &s_functions;
}
