// Libraries loaded at run time as the service loads wlanapi.dll: from the system folder
// with LOAD_LIBRARY_SEARCH_SYSTEM32, its functions by name, the errors of a missing
// library and a missing function, and the flags SetDefaultDllDirectories takes.
#include <windows.h>

#include "Check.h"
#include "Checks.h"

namespace conformance {
namespace {

const char* const kWlanFunctions[] = {"WlanOpenHandle",     "WlanCloseHandle",  "WlanEnumInterfaces",
                                      "WlanQueryInterface", "WlanSetInterface", "WlanFreeMemory"};

void SystemFoldersLibraryAndItsFunctions() {
  SetLastError(0xdeadbeef);
  HMODULE library = LoadLibraryExW(L"wlanapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  CHECK(library != nullptr, "wlanapi.dll from the system folder: %lu", static_cast<unsigned long>(GetLastError()));
  if (library == nullptr) return;
  for (const char* name : kWlanFunctions) {
    Context context(name);
    CHECK(GetProcAddress(library, name) != nullptr, "exported: %lu", static_cast<unsigned long>(GetLastError()));
  }
  SetLastError(0xdeadbeef);
  CHECK(GetProcAddress(library, "WlanNoSuchFunction") == nullptr, "a name it does not export");
  CHECK_LAST_ERROR(ERROR_PROC_NOT_FOUND);
  CHECK(FreeLibrary(library), "FreeLibrary: %lu", static_cast<unsigned long>(GetLastError()));
}

void MissingLibrary() {
  SetLastError(0xdeadbeef);
  HMODULE library = LoadLibraryExW(L"tolmaricnosuchlibrary.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  CHECK(library == nullptr, "missing library");
  CHECK_LAST_ERROR(ERROR_MOD_NOT_FOUND);
  if (library != nullptr) FreeLibrary(library);
}

// Last, since it changes where this process looks for every library after it.
void DefaultDirectories() {
  SetLastError(0xdeadbeef);
  CHECK(!SetDefaultDllDirectories(0), "no flag");
  CHECK_LAST_ERROR(ERROR_INVALID_PARAMETER);
  CHECK(SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32), "the system folder: %lu",
        static_cast<unsigned long>(GetLastError()));
  // Without a search flag of its own, a load then looks where the defaults say.
  HMODULE library = LoadLibraryExW(L"wlanapi.dll", nullptr, 0);
  CHECK(library != nullptr, "wlanapi.dll with the default directories: %lu",
        static_cast<unsigned long>(GetLastError()));
  if (library != nullptr) FreeLibrary(library);
}

}  // namespace

void ModuleLoadingChecks() {
  Run("modules: the system folder's wlanapi.dll", SystemFoldersLibraryAndItsFunctions);
  Run("modules: a missing library", MissingLibrary);
  Run("modules: default directories", DefaultDirectories);
}

}  // namespace conformance
