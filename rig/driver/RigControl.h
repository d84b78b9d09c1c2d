// Names and control requests that belong to the Wine rig only: the stand-in
// radio-switch driver answers them on its control device, rigctl sends them.
// The product never sees any of this; it speaks to the switch device with the
// codes of interfaces/RadioSwitchDevice.h.
// The includer provides CTL_CODE and ULONG (windows.h with winioctl.h, or ntddk.h).
#pragma once

// Kernel service that runs the stand-in driver, and the file it is loaded from.
#define RIG_DRIVER_SERVICE_NAME L"RadioSwitchRig"
#define RIG_DRIVER_FILE_NAME L"radioswitchrig.sys"

// The switch device (what the product opens, through the interface's link)
// and the control device (what rigctl opens).
#define RIG_SWITCH_DEVICE_NAME L"\\Device\\RadioSwitchRig"
#define RIG_CONTROL_DEVICE_NAME L"\\Device\\RadioSwitchRigControl"
#define RIG_CONTROL_LINK_NAME L"\\DosDevices\\RadioSwitchRigControl"
#define RIG_CONTROL_USER_PATH L"\\\\.\\RadioSwitchRigControl"

// Every link that IOCTL_RIG_LINK_INTERFACE creates lives in this directory.
#define RIG_LINK_PREFIX L"\\DosDevices\\"
// Longest link name accepted, prefix included, in characters.
#define RIG_LINK_MAX_CHARS 200
// How many interface links the driver keeps at once.
#define RIG_MAX_LINKS 4
// How many read results may wait for a read.
#define RIG_RESULT_QUEUE_LENGTH 64

#define RIG_DEVICE_TYPE 0x8A5C

// Input: one ULONG switch value. The oldest pending read completes with it; with
// no read pending the value waits in the result queue for the next read.
#define IOCTL_RIG_DELIVER_VALUE CTL_CODE(RIG_DEVICE_TYPE, 0x801, METHOD_BUFFERED, FILE_WRITE_ACCESS)
// No input. The next read fails with STATUS_DEVICE_NOT_READY: a pending read at
// once, otherwise the next one issued (queued in order with delivered values).
#define IOCTL_RIG_FAIL_NEXT_READ CTL_CODE(RIG_DEVICE_TYPE, 0x802, METHOD_BUFFERED, FILE_WRITE_ACCESS)
// Input: RIG_STATUS_ANSWER. How IOCTL_RADIO_SWITCH_QUERY_STATUS is answered from now on.
#define IOCTL_RIG_SET_STATUS_ANSWER CTL_CODE(RIG_DEVICE_TYPE, 0x803, METHOD_BUFFERED, FILE_WRITE_ACCESS)
// Output: RIG_SWITCH_STATE.
#define IOCTL_RIG_QUERY_STATE CTL_CODE(RIG_DEVICE_TYPE, 0x804, METHOD_BUFFERED, FILE_READ_ACCESS)
// No input or output. Completes once a read is pending on the switch device
// (at once if one is); stays pending otherwise, until cancelled.
#define IOCTL_RIG_WAIT_READ_PENDING CTL_CODE(RIG_DEVICE_TYPE, 0x805, METHOD_BUFFERED, FILE_READ_ACCESS)
// Input: the link's full name in UTF-16, RIG_LINK_PREFIX followed by one path
// component, without terminator. Links it to the switch device.
#define IOCTL_RIG_LINK_INTERFACE CTL_CODE(RIG_DEVICE_TYPE, 0x806, METHOD_BUFFERED, FILE_WRITE_ACCESS)

// The status request fails with this when RIG_STATUS_ANSWER.Fail is set; user
// mode sees ERROR_IO_DEVICE (1117).
#define RIG_STATUS_FAILURE STATUS_IO_DEVICE_ERROR

typedef struct RIG_STATUS_ANSWER {
  ULONG Fail;   // nonzero: the status request fails
  ULONG Value;  // otherwise it returns this value
} RIG_STATUS_ANSWER;

typedef struct RIG_SWITCH_STATE {
  ULONG OpenHandles;     // switch device handles open now
  ULONG PendingReads;    // reads waiting for a result now
  ULONG QueuedResults;   // results waiting for a read now
  ULONG ReadsCompleted;  // reads completed with a value, since the driver started
  ULONG ReadsNotReady;   // reads failed not ready
  ULONG ReadsCancelled;  // reads cancelled or ended by closing their handle
  ULONG StatusRequests;  // status requests received
  ULONG StatusFail;      // the current answer: fails (nonzero) ...
  ULONG StatusValue;     // ... or returns this value
  ULONG Links;           // interface links made
} RIG_SWITCH_STATE;
