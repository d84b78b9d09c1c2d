// The kernel service that loads the stand-in driver.
#pragma once

namespace rig {

// Copies the driver beside rigctl into system32\drivers (unless it is running),
// registers its kernel service if needed and starts it; returns once the
// service reports RUNNING. Starting a running driver is not an error.
void StartSwitchDriver();
// Stops the driver if it runs.
void StopSwitchDriver();
bool IsSwitchDriverRunning();

}  // namespace rig
