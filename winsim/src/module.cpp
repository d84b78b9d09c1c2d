// The running program's module path, settable by tests. Only the program itself (a null
// module handle) is known here.
#include <windows.h>

#include <cwchar>
#include <mutex>

#include "internal.h"
#include "winsim/control_module.h"

namespace {

struct Module {
  std::mutex lock;
  std::wstring path = winsim::module::DefaultProgramPath();
};

Module& M() {
  static Module module;
  return module;
}

void ResetModule() {
  std::lock_guard<std::mutex> guard(M().lock);
  M().path = winsim::module::DefaultProgramPath();
}
WINSIM_ON_RESET(ResetModule);

}  // namespace

namespace winsim::module {

std::wstring DefaultProgramPath() { return L"C:\\Program Files\\Program\\Program.exe"; }

void SetProgramPath(const std::wstring& path) {
  std::lock_guard<std::mutex> guard(M().lock);
  M().path = path;
}

}  // namespace winsim::module

namespace winsim::detail {

std::wstring ProgramPath() {
  std::lock_guard<std::mutex> guard(M().lock);
  return M().path;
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
    std::lock_guard<std::mutex> guard(M().lock);
    path = M().path;
  }
  if (nSize == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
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

}  // extern "C"
