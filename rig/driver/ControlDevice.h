// The control device through which rigctl plays the hardware's part (ControlDevice.c).
#pragma once

#include "RigState.h"

NTSTATUS RigControlDeviceControl(PIRP Irp);
VOID RigDeleteInterfaceLinks(VOID);
