// What the stand-in radio-switch driver knows, shared by its parts: one driver, two
// device objects (the switch device that the product reads, and the control device
// through which rigctl plays the hardware's part), and how an IRP is completed. Every
// other file of the driver builds on this one; it calls none of them.
#pragma once

#include <ntddk.h>

#include "RigControl.h"

// Tag of the driver's pool blocks; reads "RRig" in a pool dump.
#define RIG_POOL_TAG ((ULONG)0x67695252)

typedef struct RIG_READ_RESULT {
  BOOLEAN NotReady;  // TRUE: the read fails with STATUS_DEVICE_NOT_READY
  ULONG Value;       // otherwise the read returns this value
} RIG_READ_RESULT;

// Everything the driver knows, guarded by Lock (a spin lock: held only for a few
// list and counter updates, never while an IRP is completed). The link table has
// a mutex of its own because creating a link must run at passive level.
typedef struct RIG_DRIVER_STATE {
  PDEVICE_OBJECT SwitchDevice;
  PDEVICE_OBJECT ControlDevice;
  BOOLEAN ControlLinked;

  KSPIN_LOCK Lock;
  LIST_ENTRY PendingReads;                           // read IRPs waiting for a result
  LIST_ENTRY ReadWaiters;                            // IOCTL_RIG_WAIT_READ_PENDING IRPs
  RIG_READ_RESULT Results[RIG_RESULT_QUEUE_LENGTH];  // ring buffer
  ULONG FirstResult;
  ULONG ResultCount;
  RIG_STATUS_ANSWER StatusAnswer;
  RIG_SWITCH_STATE Counters;  // the cumulative members only; the rest is computed

  KMUTEX LinkMutex;
  UNICODE_STRING Links[RIG_MAX_LINKS];
} RIG_DRIVER_STATE;

extern RIG_DRIVER_STATE g_Rig;

// Completes an IRP with a status and a byte count and returns the status.
NTSTATUS RigCompleteIrp(PIRP Irp, NTSTATUS Status, ULONG_PTR Information);
