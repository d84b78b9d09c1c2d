// Test control of the machine the simulated Windows runs on.
#pragma once

#include <windows.h>

namespace winsim::system {

// What GetNativeSystemInfo reports as wProcessorArchitecture; Reset brings back
// PROCESSOR_ARCHITECTURE_AMD64.
void SetNativeArchitecture(WORD architecture);

}  // namespace winsim::system
