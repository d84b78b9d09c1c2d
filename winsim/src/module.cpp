// The running program's module path, settable by tests, and the libraries it loads at
// run time. Of those only wlanapi.dll exists here: its exports are winsim's own Native
// Wifi functions. Module handles carry the Reset generation they were handed out in, so
// that a service object that outlives a Reset can still let its library go.
#include <windows.h>
#include <wlanapi.h>

#include <cstring>
#include <cwchar>
#include <mutex>

#include "internal.h"
#include "winsim/control_module.h"

namespace {

// Plays the part of the Windows loader for the calls a program makes about its own path and its
// run-time libraries. One Module, guarded by its lock, holds the path, the record of loads and the
// reference count; the control functions read or set it for tests, and a reset puts it back.
// LoadLibraryExW records the request, judges where the search could lead and hands out a handle
// computed from the current generation. GetProcAddress accepts only that handle while a reference
// is held, and FreeLibrary gives the reference back.
struct Export {
  const char* name;
  FARPROC address;
};

// Through the generic function pointer type, which converts to and from every other.
template <typename Function>
FARPROC AsExport(Function function) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

// GetProcAddress finds only the names listed here, compared exactly and with case, so a further
// export needs a row of its own.
const Export kWlanApiExports[] = {
    {"WlanOpenHandle", AsExport(&WlanOpenHandle)},         {"WlanCloseHandle", AsExport(&WlanCloseHandle)},
    {"WlanEnumInterfaces", AsExport(&WlanEnumInterfaces)}, {"WlanQueryInterface", AsExport(&WlanQueryInterface)},
    {"WlanSetInterface", AsExport(&WlanSetInterface)},     {"WlanFreeMemory", AsExport(&WlanFreeMemory)},
};

// Serves two checks: it picks the search flags out of a load's flags, and SetDefaultDllDirectories
// refuses any bit outside it.
const DWORD kSearchFlags = LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS |
                           LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
// A module handle is this base plus the generation times the step: generation 1 gives
// 0x7ff000010000, generation 2 gives 0x7ff000020000. The value is never dereferenced, only
// compared.
const uintptr_t kModuleBase = 0x7ff000000000u;
const uintptr_t kGenerationStep = 0x10000u;

struct Module {
  std::mutex lock;
  std::wstring path = winsim::module::DefaultProgramPath();
  std::vector<winsim::module::LibraryLoad> loads;
  std::vector<DWORD> defaultDirectoryCalls;
  DWORD defaultDirectories = 0;  // 0: the standard search, the program's folder first
  // Loads not yet freed. The current handle counts as loaded only while this is above zero.
  unsigned wlanApiReferences = 0;
  // Only ever grows, so a handle from before a reset never equals a later one.
  uintptr_t generation = 1;
};

Module& TheModule() {
  static Module module;
  return module;
}

// Raising the generation makes earlier handles stale: GetProcAddress then refuses them, while
// FreeLibrary still accepts them.
void ResetModule() {
  std::lock_guard<std::mutex> guard(TheModule().lock);
  TheModule().path = winsim::module::DefaultProgramPath();
  TheModule().loads.clear();
  TheModule().defaultDirectoryCalls.clear();
  TheModule().defaultDirectories = 0;
  TheModule().wlanApiReferences = 0;
  ++TheModule().generation;
}
WINSIM_ON_RESET(ResetModule);

// Needs the lock.
HMODULE WlanApiHandle(const Module& m) {
  return reinterpret_cast<HMODULE>(kModuleBase + m.generation * kGenerationStep);
}

// Takes the bare name with or without its extension, in any case. A name with a folder in front
// does not match, so such a load ends in ERROR_MOD_NOT_FOUND.
bool IsWlanApiName(const std::wstring& name) {
  std::wstring lower = winsim::detail::Lower(name);
  return lower == L"wlanapi.dll" || lower == L"wlanapi";
}

// Whether the load can only end in the system folder.
bool SearchesSystemFolderOnly(DWORD dwFlags, DWORD dwDefaultDirectories) {
  // Search flags on the load itself override the process default. SYSTEM32 together with
  // APPLICATION_DIR gives false, because another folder is searched too; no search flags and a
  // default of SYSTEM32 gives true.
  if (dwFlags & kSearchFlags) return (dwFlags & kSearchFlags) == LOAD_LIBRARY_SEARCH_SYSTEM32;
  return dwDefaultDirectories == LOAD_LIBRARY_SEARCH_SYSTEM32;
}

}  // namespace

namespace winsim::module {

std::wstring DefaultProgramPath() { return L"C:\\Program Files\\Program\\Program.exe"; }

void SetProgramPath(const std::wstring& path) {
  std::lock_guard<std::mutex> guard(TheModule().lock);
  TheModule().path = path;
}

std::vector<LibraryLoad> LibraryLoads() {
  std::lock_guard<std::mutex> guard(TheModule().lock);
  return TheModule().loads;
}

std::vector<DWORD> DefaultDllDirectoryCalls() {
  std::lock_guard<std::mutex> guard(TheModule().lock);
  return TheModule().defaultDirectoryCalls;
}

}  // namespace winsim::module

namespace winsim::detail {

// Takes the module lock, which is not recursive, so it must not be called with that lock held.
std::wstring ProgramPath() {
  std::lock_guard<std::mutex> guard(TheModule().lock);
  return TheModule().path;
}

}  // namespace winsim::detail

using namespace winsim::detail;

extern "C" {

DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  if (auto e = Enter("GetModuleFileNameW")) {
    SetLastError(*e);
    return 0;
  }
  if (hModule != nullptr) {
    RecordFault("GetModuleFileNameW for a module other than the program");
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  std::wstring path;
  {
    std::lock_guard<std::mutex> guard(TheModule().lock);
    path = TheModule().path;
  }
  // Has to come before the cut below, where `nSize - 1` would wrap around for zero.
  if (nSize == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Equal sizes do not fit either, since the null needs a place: a path of 10 characters with
  // `nSize` 10 is cut to 9 plus the null, and 10 is returned. A complete copy returns less than
  // `nSize`, so the caller can tell the two apart.
  if (path.size() >= nSize) {
    // Cut to what fits with the terminating null, as Windows does since Vista.
    std::wmemcpy(lpFilename, path.data(), nSize - 1);
    lpFilename[nSize - 1] = L'\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
  }
  std::wmemcpy(lpFilename, path.c_str(), path.size() + 1);
  return static_cast<DWORD>(path.size());
}

HMODULE WINAPI LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
  std::wstring name = lpLibFileName ? lpLibFileName : L"";
  Module& m = TheModule();
  bool fSystemFolderOnly = false;
  {
    std::lock_guard<std::mutex> guard(m.lock);
    // Recorded before Enter and the parameter checks, so a load that fails is listed too, a null
    // name as an empty one.
    m.loads.push_back({name, dwFlags});
    fSystemFolderOnly = SearchesSystemFolderOnly(dwFlags, m.defaultDirectories);
  }
  if (auto e = Enter("LoadLibraryExW")) {
    SetLastError(*e);
    return nullptr;
  }
  if (lpLibFileName == nullptr || hFile != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The fault does not stop the load. It is recorded before the name is compared, so it also
  // covers libraries that are not found.
  if (!fSystemFolderOnly) RecordFault("LoadLibraryExW of " + ToUtf8(name) + " may look in the program's folder");
  if (!IsWlanApiName(name)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(m.lock);
  ++m.wlanApiReferences;
  Acquire(winsim::resource::kModule);
  return WlanApiHandle(m);
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  if (auto e = Enter("GetProcAddress")) {
    SetLastError(*e);
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> guard(TheModule().lock);
    // A matching value is not enough: after the last FreeLibrary the handle still compares equal,
    // and only the count shows that the library is gone.
    if (hModule != WlanApiHandle(TheModule()) || TheModule().wlanApiReferences == 0) {
      RecordFault("GetProcAddress on a module that is not loaded");
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
  }
  // A value below 0x10000 is an ordinal, which nothing here exports by.
  if (reinterpret_cast<uintptr_t>(lpProcName) >= 0x10000u) {
    for (const Export& entry : kWlanApiExports) {
      if (std::strcmp(entry.name, lpProcName) == 0) return entry.address;
    }
  }
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
  if (auto e = Enter("FreeLibrary")) {
    SetLastError(*e);
    return FALSE;
  }
  Module& m = TheModule();
  std::lock_guard<std::mutex> guard(m.lock);
  auto value = reinterpret_cast<uintptr_t>(hLibModule);
  // True for a value that an earlier generation could have had. In generation 3, 0x7ff000020000
  // qualifies; 0x7ff000020008 is off the step, and 0x7ff000030000 is the current handle.
  bool fEarlierGeneration = value >= kModuleBase && value < kModuleBase + m.generation * kGenerationStep &&
                            (value - kModuleBase) % kGenerationStep == 0;
  // Nothing is counted down here, because the reset has already set the references to zero and
  // those held now belong to the current generation.
  if (fEarlierGeneration) return TRUE;
  // The test for zero also keeps the unsigned count from wrapping on one free too many.
  if (hLibModule != WlanApiHandle(m) || m.wlanApiReferences == 0) {
    RecordFault("FreeLibrary of a module that is not loaded");
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  --m.wlanApiReferences;
  Release(winsim::resource::kModule);
  return TRUE;
}

BOOL WINAPI SetDefaultDllDirectories(DWORD DirectoryFlags) {
  Module& m = TheModule();
  {
    std::lock_guard<std::mutex> guard(m.lock);
    // Kept even when the call is refused below, so tests see each attempt.
    m.defaultDirectoryCalls.push_back(DirectoryFlags);
  }
  if (auto e = Enter("SetDefaultDllDirectories")) {
    SetLastError(*e);
    return FALSE;
  }
  // Zero is refused, so once a default is set only a reset brings back the standard search.
  if (DirectoryFlags == 0 || (DirectoryFlags & ~kSearchFlags) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(m.lock);
  m.defaultDirectories = DirectoryFlags;
  return TRUE;
}

}  // extern "C"
