// The machine's processor architecture, as a test sets it.
#include <windows.h>

#include <atomic>

#include "internal.h"
#include "winsim/control_system.h"

namespace {

// Atomic, because a test can set it on one thread while another asks for it. ResetSystemInfo puts
// AMD64 back.
std::atomic<WORD> g_architecture{PROCESSOR_ARCHITECTURE_AMD64};

void ResetSystemInfo() { g_architecture = PROCESSOR_ARCHITECTURE_AMD64; }
WINSIM_ON_RESET(ResetSystemInfo);

}  // namespace

namespace winsim::system {

void SetNativeArchitecture(WORD architecture) { g_architecture = architecture; }

}  // namespace winsim::system

extern "C" {

void WINAPI GetNativeSystemInfo(LPSYSTEM_INFO lpSystemInfo) {
  // The result of Enter is dropped: this call returns nothing, so it has no way to report a
  // failure.
  winsim::detail::Enter("GetNativeSystemInfo");
  *lpSystemInfo = SYSTEM_INFO{};
  lpSystemInfo->wProcessorArchitecture = g_architecture.load();
  lpSystemInfo->dwPageSize = 4096;
  lpSystemInfo->dwNumberOfProcessors = 2;
}

}  // extern "C"
