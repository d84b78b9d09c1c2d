// Libraries loaded at run time as the service loads wlanapi.dll: from the system folder
// with LOAD_LIBRARY_SEARCH_SYSTEM32 or by the full path in it that GetSystemDirectoryW
// gives, its functions by name, the errors of a missing library and a missing function,
// and SetDefaultDllDirectories, taken from kernel32 at run time, with the flags it takes.
#include <windows.h>

#include <string>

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

bool EndsWithIgnoringAsciiCase(const std::wstring& text, const std::wstring& end) {
  if (text.size() < end.size()) return false;
  auto lower = [](wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
  for (size_t i = 0; i < end.size(); ++i) {
    if (lower(text[text.size() - end.size() + i]) != lower(end[i])) return false;
  }
  return true;
}

std::wstring SystemFolder() {
  WCHAR folder[MAX_PATH];
  UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  return length != 0 && length < MAX_PATH ? std::wstring(folder, length) : std::wstring();
}

void SystemFolderPath() {
  std::wstring folder = SystemFolder();
  CHECK(EndsWithIgnoringAsciiCase(folder, L":\\windows\\system32"),
        "GetSystemDirectoryW: a path that ends in system32 (%u characters)", static_cast<unsigned>(folder.size()));
  // Too small for the null: the size it needs, with the null, and nothing copied.
  WCHAR small[4] = {L'#', L'#', L'#', L'#'};
  CHECK(GetSystemDirectoryW(small, 4) == folder.size() + 1, "the size it needs");
  CHECK(small[0] == L'#', "nothing copied into a small buffer");
}

void SystemFoldersLibraryByFullPath() {
  std::wstring path = SystemFolder() + L"\\wlanapi.dll";
  SetLastError(0xdeadbeef);
  HMODULE library = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  CHECK(library != nullptr, "wlanapi.dll by its full path: %lu", static_cast<unsigned long>(GetLastError()));
  if (library != nullptr) {
    CHECK(GetProcAddress(library, "WlanOpenHandle") != nullptr, "exported by full path");
    FreeLibrary(library);
  }
  std::wstring missing = SystemFolder() + L"\\tolmaricnosuchlibrary.dll";
  SetLastError(0xdeadbeef);
  library = LoadLibraryExW(missing.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  CHECK(library == nullptr, "a missing library by its full path");
  CHECK_LAST_ERROR(ERROR_MOD_NOT_FOUND);
  if (library != nullptr) FreeLibrary(library);
}

using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);

// Last, since it changes where this process looks for every library after it.
void DefaultDirectories() {
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  CHECK(kernel32 != nullptr, "kernel32.dll is loaded");
  if (kernel32 == nullptr) return;
  FARPROC exported = GetProcAddress(kernel32, "SetDefaultDllDirectories");
  CHECK(exported != nullptr, "kernel32 exports SetDefaultDllDirectories");
  if (exported == nullptr) return;
  auto setDefaultDllDirectories =
      reinterpret_cast<SetDefaultDllDirectoriesFunction>(reinterpret_cast<void (*)()>(exported));
  SetLastError(0xdeadbeef);
  CHECK(!setDefaultDllDirectories(0), "no flag");
  CHECK_LAST_ERROR(ERROR_INVALID_PARAMETER);
  CHECK(setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32), "the system folder: %lu",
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
  Run("modules: the system folder", SystemFolderPath);
  Run("modules: wlanapi.dll by its full path in the system folder", SystemFoldersLibraryByFullPath);
  Run("modules: default directories", DefaultDirectories);
}

}  // namespace conformance
