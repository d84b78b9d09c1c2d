// The switch device as the product sees it (SwitchDevice.c).
#pragma once

#include "RigState.h"

NTSTATUS RigSwitchRead(PIRP Irp);
NTSTATUS RigSwitchDeviceControl(PIRP Irp);
// Hands a result to the oldest pending read, or queues it for the next read.
NTSTATUS RigSwitchDeliver(RIG_READ_RESULT Result);
