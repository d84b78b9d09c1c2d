// The running program's module path, settable by tests, the system folder, and the
// libraries it loads at run time: the system folder's wlanapi.dll (winsim's own Native
// Wifi functions), those a test adds, and kernel32.dll, always loaded, whose
// SetDefaultDllDirectories a test can take away to model an older Windows. Module
// handles carry the Reset generation they were handed out in, so that a service object
// that outlives a Reset can still let its library go.
#include <windows.h>
#include <wlanapi.h>

#include <cstring>
#include <cwchar>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal.h"
#include "winsim/control_module.h"

namespace {

using winsim::module::ExportOf;
using winsim::module::LibraryExport;

const DWORD kSearchFlags = LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS |
                           LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
const uintptr_t kModuleBase = 0x7ff000000000u;
const uintptr_t kGenerationStep = 0x10000u;
const uintptr_t kSlotStep = 0x100u;
const size_t kKernel32Slot = 0;

BOOL WINAPI SetDefaultDllDirectoriesExport(DWORD DirectoryFlags);

struct Library {
  std::wstring name;  // lower case, with its extension
  std::vector<LibraryExport> exports;
  unsigned references = 0;
};

std::vector<LibraryExport> WlanApiExports() {
  return {ExportOf("WlanOpenHandle", &WlanOpenHandle),         ExportOf("WlanCloseHandle", &WlanCloseHandle),
          ExportOf("WlanEnumInterfaces", &WlanEnumInterfaces), ExportOf("WlanQueryInterface", &WlanQueryInterface),
          ExportOf("WlanSetInterface", &WlanSetInterface),     ExportOf("WlanFreeMemory", &WlanFreeMemory)};
}

std::vector<LibraryExport> Kernel32Exports() {
  return {ExportOf("SetDefaultDllDirectories", &SetDefaultDllDirectoriesExport)};
}

// A handle's slot is its library's index in `libraries`; kernel32.dll has the first.
std::vector<Library> InitialLibraries() {
  return {Library{L"kernel32.dll", Kernel32Exports(), 0}, Library{L"wlanapi.dll", WlanApiExports(), 0}};
}

struct Module {
  std::mutex lock;
  std::wstring path = winsim::module::DefaultProgramPath();
  std::wstring systemDirectory = L"C:\\Windows\\system32";
  std::vector<Library> libraries = InitialLibraries();
  bool fDllDirectoryFunctions = true;
  std::vector<winsim::module::LibraryLoad> loads;
  std::vector<DWORD> defaultDirectoryCalls;
  DWORD defaultDirectories = 0;  // 0: the standard search, the program's folder first
  uintptr_t generation = 1;
};

Module& TheModule() {
  static Module module;
  return module;
}

void ResetModule() {
  Module& m = TheModule();
  std::lock_guard<std::mutex> guard(m.lock);
  m.path = winsim::module::DefaultProgramPath();
  m.systemDirectory = L"C:\\Windows\\system32";
  m.libraries = InitialLibraries();
  m.fDllDirectoryFunctions = true;
  m.loads.clear();
  m.defaultDirectoryCalls.clear();
  m.defaultDirectories = 0;
  ++m.generation;
}
WINSIM_ON_RESET(ResetModule);

// The functions below need the lock.

HMODULE HandleOf(const Module& m, size_t slot) {
  return reinterpret_cast<HMODULE>(kModuleBase + m.generation * kGenerationStep + slot * kSlotStep);
}

Library* LibraryOf(Module& m, HMODULE hModule) {
  for (size_t slot = 0; slot < m.libraries.size(); ++slot) {
    if (HandleOf(m, slot) == hModule) return &m.libraries[slot];
  }
  return nullptr;
}

// A handle of a generation before the last Reset: its library went with that Reset.
bool IsEarlierGeneration(const Module& m, HMODULE hModule) {
  auto value = reinterpret_cast<uintptr_t>(hModule);
  return value >= kModuleBase + kGenerationStep && value < kModuleBase + m.generation * kGenerationStep &&
         (value - kModuleBase) % kSlotStep == 0;
}

std::wstring WithExtension(const std::wstring& fileName) {
  return fileName.find(L'.') == std::wstring::npos ? fileName + L".dll" : fileName;
}

// The slot of the system folder's library of that name, or none.
std::optional<size_t> SystemLibrarySlot(const Module& m, const std::wstring& fileName) {
  std::wstring key = winsim::detail::Lower(WithExtension(fileName));
  for (size_t slot = kKernel32Slot + 1; slot < m.libraries.size(); ++slot) {
    if (m.libraries[slot].name == key) return slot;
  }
  return std::nullopt;
}

struct LoadTarget {
  std::wstring folder;  // empty for a bare file name
  std::wstring fileName;
};

LoadTarget SplitLoadName(const std::wstring& name) {
  size_t separator = name.find_last_of(L"\\/");
  if (separator == std::wstring::npos) return {L"", name};
  return {name.substr(0, separator), name.substr(separator + 1)};
}

// Whether the library and every library it depends on can only come from the system
// folder.
bool TakesSystemFolderOnly(const Module& m, const LoadTarget& target, DWORD dwFlags) {
  bool fSystemFolderSearch = (dwFlags & kSearchFlags) != 0 ? (dwFlags & kSearchFlags) == LOAD_LIBRARY_SEARCH_SYSTEM32
                                                           : m.defaultDirectories == LOAD_LIBRARY_SEARCH_SYSTEM32;
  if (target.folder.empty()) return fSystemFolderSearch && (dwFlags & LOAD_WITH_ALTERED_SEARCH_PATH) == 0;
  // A full path names the library itself; its dependencies are looked for from the
  // library's own folder with the altered search, otherwise as a name would be.
  bool fInSystemFolder = winsim::detail::Lower(target.folder) == winsim::detail::Lower(m.systemDirectory);
  return fInSystemFolder && ((dwFlags & LOAD_WITH_ALTERED_SEARCH_PATH) != 0 || fSystemFolderSearch);
}

BOOL WINAPI SetDefaultDllDirectoriesExport(DWORD DirectoryFlags) {
  Module& m = TheModule();
  {
    std::lock_guard<std::mutex> guard(m.lock);
    m.defaultDirectoryCalls.push_back(DirectoryFlags);
  }
  if (auto e = winsim::detail::Enter("SetDefaultDllDirectories")) {
    SetLastError(*e);
    return FALSE;
  }
  if (DirectoryFlags == 0 || (DirectoryFlags & ~kSearchFlags) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(m.lock);
  m.defaultDirectories = DirectoryFlags;
  return TRUE;
}

}  // namespace

namespace winsim::module {

std::wstring DefaultProgramPath() { return L"C:\\Program Files\\Program\\Program.exe"; }

void SetProgramPath(const std::wstring& path) {
  std::lock_guard<std::mutex> guard(TheModule().lock);
  TheModule().path = path;
}

void SetSystemDirectory(const std::wstring& path) {
  std::lock_guard<std::mutex> guard(TheModule().lock);
  TheModule().systemDirectory = path;
}

void AddSystemLibrary(const std::wstring& fileName, const std::vector<LibraryExport>& exports) {
  Module& m = TheModule();
  std::lock_guard<std::mutex> guard(m.lock);
  if (auto slot = SystemLibrarySlot(m, fileName)) {
    m.libraries[*slot].exports = exports;
    return;
  }
  m.libraries.push_back(Library{detail::Lower(WithExtension(fileName)), exports, 0});
}

void RemoveDllDirectoryFunctions() {
  Module& m = TheModule();
  std::lock_guard<std::mutex> guard(m.lock);
  m.fDllDirectoryFunctions = false;
  m.libraries[kKernel32Slot].exports.clear();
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

HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName) {
  if (auto e = Enter("GetModuleHandleW")) {
    SetLastError(*e);
    return nullptr;
  }
  if (lpModuleName == nullptr || Lower(WithExtension(lpModuleName)) != L"kernel32.dll") {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(TheModule().lock);
  return HandleOf(TheModule(), kKernel32Slot);
}

UINT WINAPI GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize) {
  if (auto e = Enter("GetSystemDirectoryW")) {
    SetLastError(*e);
    return 0;
  }
  std::wstring directory;
  {
    std::lock_guard<std::mutex> guard(TheModule().lock);
    directory = TheModule().systemDirectory;
  }
  if (directory.size() + 1 > uSize) return static_cast<UINT>(directory.size() + 1);
  std::wmemcpy(lpBuffer, directory.c_str(), directory.size() + 1);
  return static_cast<UINT>(directory.size());
}

HMODULE WINAPI LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
  std::wstring name = lpLibFileName ? lpLibFileName : L"";
  Module& m = TheModule();
  {
    std::lock_guard<std::mutex> guard(m.lock);
    m.loads.push_back({name, dwFlags});
  }
  if (auto e = Enter("LoadLibraryExW")) {
    SetLastError(*e);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(m.lock);
  if (lpLibFileName == nullptr || hFile != nullptr || ((dwFlags & kSearchFlags) != 0 && !m.fDllDirectoryFunctions)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  LoadTarget target = SplitLoadName(name);
  if (!TakesSystemFolderOnly(m, target, dwFlags)) {
    RecordFault("LoadLibraryExW of " + ToUtf8(name) + " may look in the program's folder");
  }
  std::optional<size_t> slot = SystemLibrarySlot(m, target.fileName);
  bool fInSystemFolder = target.folder.empty() || Lower(target.folder) == Lower(m.systemDirectory);
  if (!slot || !fInSystemFolder) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  ++m.libraries[*slot].references;
  Acquire(winsim::resource::kModule);
  return HandleOf(m, *slot);
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  if (auto e = Enter("GetProcAddress")) {
    SetLastError(*e);
    return nullptr;
  }
  Module& m = TheModule();
  std::lock_guard<std::mutex> guard(m.lock);
  Library* library = LibraryOf(m, hModule);
  bool fLoaded = library != nullptr && (library == &m.libraries[kKernel32Slot] || library->references > 0);
  if (!fLoaded) {
    RecordFault("GetProcAddress on a module that is not loaded");
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // A value below 0x10000 is an ordinal, which nothing here exports by.
  if (reinterpret_cast<uintptr_t>(lpProcName) >= 0x10000u) {
    for (const LibraryExport& entry : library->exports) {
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
  if (IsEarlierGeneration(m, hLibModule)) return TRUE;
  Library* library = LibraryOf(m, hLibModule);
  if (library == nullptr || library == &m.libraries[kKernel32Slot] || library->references == 0) {
    RecordFault("FreeLibrary of a module that is not loaded");
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  --library->references;
  Release(winsim::resource::kModule);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // extern "C"
