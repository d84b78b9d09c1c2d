// The WLAN API as the service uses it, against the adapters in the rig's store:
// this shows whether the stand-in wlanapi.dll is the one that was loaded.
#pragma once

#include "ProbeReport.h"

namespace rig {

void CheckWlanApi(ProbeReport &report, unsigned expectedAdapters);

}  // namespace rig
