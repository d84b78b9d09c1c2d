// Entry, unload and the dispatch routines of the stand-in radio-switch driver.
// A legacy driver: loaded by its kernel service, it creates its two device
// objects itself; the device node and interface that the product looks up with
// SetupAPI are made by rigctl, which then asks for the interface's link.
#include "ControlDevice.h"
#include "PendingIrps.h"
#include "RigState.h"
#include "SwitchDevice.h"

static const UNICODE_STRING s_ControlDeviceName = RTL_CONSTANT_STRING(RIG_CONTROL_DEVICE_NAME);
static const UNICODE_STRING s_ControlLinkName = RTL_CONSTANT_STRING(RIG_CONTROL_LINK_NAME);

// Serves both create and close. Opens of the control device succeed too but are not counted.
static NTSTATUS RigCreateClose(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  UCHAR major = IoGetCurrentIrpStackLocation(Irp)->MajorFunction;
  KIRQL oldIrql;

  if (DeviceObject == g_Rig.SwitchDevice) {
    KeAcquireSpinLock(&g_Rig.Lock, &oldIrql);
    if (major == IRP_MJ_CREATE)
      g_Rig.Counters.OpenHandles++;
    else if (g_Rig.Counters.OpenHandles > 0)
      g_Rig.Counters.OpenHandles--;
    KeReleaseSpinLock(&g_Rig.Lock, oldIrql);
  }
  return RigCompleteIrp(Irp, STATUS_SUCCESS, 0);
}

// The last handle of a file object is going away: nothing may stay pending on it.
static NTSTATUS RigCleanup(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(Irp)->FileObject;
  LIST_ENTRY ended;
  KIRQL oldIrql;

  UNREFERENCED_PARAMETER(DeviceObject);
  InitializeListHead(&ended);
  KeAcquireSpinLock(&g_Rig.Lock, &oldIrql);
  RigTakeIrpsLocked(&g_Rig.PendingReads, file, &ended);
  // Counted before the waiters join the list, so that only reads are included. A read whose cancel
  // routine is already running is not in the list; that routine counts it.
  g_Rig.Counters.ReadsCancelled += RigCountIrpsLocked(&ended);
  RigTakeIrpsLocked(&g_Rig.ReadWaiters, file, &ended);
  KeReleaseSpinLock(&g_Rig.Lock, oldIrql);

  RigCompleteIrpList(&ended, STATUS_CANCELLED);
  return RigCompleteIrp(Irp, STATUS_SUCCESS, 0);
}

static NTSTATUS RigRead(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  if (DeviceObject != g_Rig.SwitchDevice) return RigCompleteIrp(Irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  return RigSwitchRead(Irp);
}

// Whatever is not addressed to the switch device is taken as a control request.
static NTSTATUS RigDeviceControl(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  if (DeviceObject == g_Rig.SwitchDevice) return RigSwitchDeviceControl(Irp);
  return RigControlDeviceControl(Irp);
}

static VOID RigDeleteDevices(VOID) {
  LIST_ENTRY ended;
  KIRQL oldIrql;

  // Names go first, so that nothing new is opened through them while the rest is taken down.
  RigDeleteInterfaceLinks();
  if (g_Rig.ControlLinked) {
    IoDeleteSymbolicLink((PUNICODE_STRING)&s_ControlLinkName);
    g_Rig.ControlLinked = FALSE;
  }

  InitializeListHead(&ended);
  KeAcquireSpinLock(&g_Rig.Lock, &oldIrql);
  // A NULL file object selects the IRPs of every handle. They must be completed before the devices
  // they were sent to are deleted.
  RigTakeIrpsLocked(&g_Rig.PendingReads, NULL, &ended);
  RigTakeIrpsLocked(&g_Rig.ReadWaiters, NULL, &ended);
  KeReleaseSpinLock(&g_Rig.Lock, oldIrql);
  RigCompleteIrpList(&ended, STATUS_CANCELLED);

  if (g_Rig.ControlDevice != NULL) {
    IoDeleteDevice(g_Rig.ControlDevice);
    g_Rig.ControlDevice = NULL;
  }
  if (g_Rig.SwitchDevice != NULL) {
    IoDeleteDevice(g_Rig.SwitchDevice);
    g_Rig.SwitchDevice = NULL;
  }
}

static VOID RigUnload(PDRIVER_OBJECT DriverObject) {
  UNREFERENCED_PARAMETER(DriverObject);
  RigDeleteDevices();
}

static NTSTATUS RigCreateDevice(PDRIVER_OBJECT DriverObject, PCWSTR Name, PDEVICE_OBJECT *Device) {
  UNICODE_STRING name;
  NTSTATUS status;

  RtlInitUnicodeString(&name, Name);
  status = IoCreateDevice(DriverObject, 0, &name, FILE_DEVICE_UNKNOWN, FILE_DEVICE_SECURE_OPEN, FALSE, Device);
  // With DO_BUFFERED_IO, reads get a system buffer; control requests follow the method in their
  // own code.
  if (NT_SUCCESS(status)) {
    (*Device)->Flags |= DO_BUFFERED_IO;
    (*Device)->Flags &= ~DO_DEVICE_INITIALIZING;
  }
  return status;
}

NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath) {
  NTSTATUS status;

  UNREFERENCED_PARAMETER(RegistryPath);
  // Must come before the initialisers below, whose work it would erase. The zeros also mark the
  // devices as absent and the link slots as free, which RigDeleteDevices relies on.
  RtlZeroMemory(&g_Rig, sizeof(g_Rig));
  KeInitializeSpinLock(&g_Rig.Lock);
  InitializeListHead(&g_Rig.PendingReads);
  InitializeListHead(&g_Rig.ReadWaiters);
  KeInitializeMutex(&g_Rig.LinkMutex, 0);

  status = RigCreateDevice(DriverObject, RIG_SWITCH_DEVICE_NAME, &g_Rig.SwitchDevice);
  // Each step runs only if the one before succeeded, so status keeps the first failure.
  if (NT_SUCCESS(status)) status = RigCreateDevice(DriverObject, RIG_CONTROL_DEVICE_NAME, &g_Rig.ControlDevice);
  if (NT_SUCCESS(status)) {
    status = IoCreateSymbolicLink((PUNICODE_STRING)&s_ControlLinkName, (PUNICODE_STRING)&s_ControlDeviceName);
    // Remembered so that cleanup deletes the control link only if this start created it.
    g_Rig.ControlLinked = NT_SUCCESS(status);
  }
  if (!NT_SUCCESS(status)) {
    // The system does not call DriverUnload when DriverEntry fails, so whatever was created has to
    // be removed here.
    RigDeleteDevices();
    return status;
  }

  DriverObject->MajorFunction[IRP_MJ_CREATE] = RigCreateClose;
  DriverObject->MajorFunction[IRP_MJ_CLOSE] = RigCreateClose;
  DriverObject->MajorFunction[IRP_MJ_CLEANUP] = RigCleanup;
  DriverObject->MajorFunction[IRP_MJ_READ] = RigRead;
  DriverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = RigDeviceControl;
  DriverObject->DriverUnload = RigUnload;
  return STATUS_SUCCESS;
}
