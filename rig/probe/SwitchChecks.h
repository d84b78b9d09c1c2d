// The switch device, used the way the product's service uses it.
#pragma once

#include "ProbeReport.h"

namespace rig {

void CheckSwitchDevice(ProbeReport &report);

}  // namespace rig
