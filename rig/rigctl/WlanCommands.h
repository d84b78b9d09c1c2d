// rigctl's "wlan" commands: the adapters that the stand-in wlanapi.dll serves.
#pragma once

#include "Arguments.h"

namespace rig {

// Adds an adapter; returns its index.
size_t AddWlanAdapter(Arguments &args);
void SetWlanAdapter(Arguments &args);
void ShowWlanAdapters();
void ShowWlanSetCalls();
void ClearWlanAdapters();

}  // namespace rig
