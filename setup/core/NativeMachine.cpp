#include "NativeMachine.h"

#include <windows.h>

namespace {

// Windows 10 1511 and later tell the machine under an emulation; older ones run a
// 64-bit program only on the processor's own architecture, which GetNativeSystemInfo
// gives.
typedef BOOL(WINAPI* IsWow64Process2Function)(HANDLE, USHORT*, USHORT*);

}  // namespace

bool RunsOnNativeAmd64() {
  HMODULE hKernel = GetModuleHandleW(L"kernel32.dll");
  FARPROC pfnExport = hKernel != nullptr ? GetProcAddress(hKernel, "IsWow64Process2") : nullptr;
  if (pfnExport != nullptr) {
    // Through the generic function pointer type, which converts to and from every other.
    auto pfnIsWow64Process2 = reinterpret_cast<IsWow64Process2Function>(reinterpret_cast<void (*)()>(pfnExport));
    USHORT usProcess = 0;
    USHORT usNative = 0;
    if (pfnIsWow64Process2(GetCurrentProcess(), &usProcess, &usNative)) return usNative == IMAGE_FILE_MACHINE_AMD64;
  }
  SYSTEM_INFO info = {};
  GetNativeSystemInfo(&info);
  return info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64;
}
