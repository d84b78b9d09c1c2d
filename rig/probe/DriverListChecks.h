// What the uninstaller looks up: present devices carrying the switch's hardware
// ID, and the compatible driver that SetupAPI lists for them from the rig's INF.
#pragma once

#include "ProbeReport.h"

namespace rig {

void CheckDriverList(ProbeReport &report);

}  // namespace rig
