// Client handles of the stand-in wlanapi.dll, per process. A handle is a number
// that is never reused, so a closed handle stays invalid.
#pragma once

#include <windows.h>

namespace rig {

HANDLE OpenWlanClient();
// FALSE when the handle is not open (never opened, or closed already).
bool CloseWlanClient(HANDLE client);
bool IsWlanClientOpen(HANDLE client);

}  // namespace rig
