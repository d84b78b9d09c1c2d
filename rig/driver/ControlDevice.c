// The control device: rigctl plays the hardware's part through these requests,
// and links each device interface that it creates to the switch device.
#include "ControlDevice.h"

#include "PendingIrps.h"
#include "RadioSwitchDevice.h"
#include "SwitchDevice.h"

// The target of the links that RigCreateLink makes.
static const UNICODE_STRING s_SwitchDeviceName = RTL_CONSTANT_STRING(RIG_SWITCH_DEVICE_NAME);
static const UNICODE_STRING s_LinkPrefix = RTL_CONSTANT_STRING(RIG_LINK_PREFIX);

// A link name is accepted only in the shape of a device interface of the switch
// class in \DosDevices: the prefix, one path component, ending in "#{class GUID}".
// That keeps the rig from replacing any other name in the DOS device directory.
static BOOLEAN RigIsInterfaceLinkName(PCUNICODE_STRING Name) {
  UNICODE_STRING guid;
  UNICODE_STRING part;
  // Name is counted and need not be terminated, so the checks work with lengths and never look for
  // an end.
  USHORT chars = Name->Length / sizeof(WCHAR);
  USHORT prefixChars = s_LinkPrefix.Length / sizeof(WCHAR);
  USHORT i;
  BOOLEAN matches;

  if (chars > RIG_LINK_MAX_CHARS || !RtlPrefixUnicodeString(&s_LinkPrefix, Name, TRUE)) return FALSE;
  // A further backslash would name something deeper than one component, and an embedded null would
  // make the name look shorter to code that stops there.
  for (i = prefixChars; i < chars; i++) {
    if (Name->Buffer[i] == L'\\' || Name->Buffer[i] == L'\0') return FALSE;
  }
  // Allocates the string, which is why the paths below all run on to RtlFreeUnicodeString instead
  // of returning early.
  if (!NT_SUCCESS(RtlStringFromGUID(&GUID_DEVINTERFACE_RADIO_SWITCH, &guid))) return FALSE;
  matches = FALSE;
  // Requires at least one character between the prefix and the #, then the GUID text. For a GUID
  // of 38 characters that is the prefix plus 40. The test also keeps the unsigned guidStart from
  // wrapping on a short name.
  if (chars >= prefixChars + 1 + guid.Length / sizeof(WCHAR) + 1) {
    USHORT guidStart = chars - guid.Length / sizeof(WCHAR);
    part.Buffer = Name->Buffer + guidStart;
    part.Length = guid.Length;
    part.MaximumLength = guid.Length;
    matches = Name->Buffer[guidStart - 1] == L'#' && RtlEqualUnicodeString(&part, &guid, TRUE);
  }
  RtlFreeUnicodeString(&guid);
  return matches;
}

// A mutex and not the spin lock g_Rig.Lock, because symbolic links are created and deleted at
// PASSIVE_LEVEL, which a spin lock would raise. Take it before g_Rig.Lock, never while holding
// that one.
static VOID RigLockLinks(VOID) { KeWaitForSingleObject(&g_Rig.LinkMutex, Executive, KernelMode, FALSE, NULL); }

static VOID RigUnlockLinks(VOID) { KeReleaseMutex(&g_Rig.LinkMutex, FALSE); }

static ULONG RigCountLinks(VOID) {
  ULONG count = 0;
  ULONG i;

  RigLockLinks();
  for (i = 0; i < RIG_MAX_LINKS; i++) {
    if (g_Rig.Links[i].Buffer != NULL) count++;
  }
  RigUnlockLinks();
  return count;
}

// Replaces an existing link of the same name, so the name must have passed RigIsInterfaceLinkName
// first. It retries once, and the second attempt's status is the one reported.
static NTSTATUS RigCreateLink(PUNICODE_STRING Link) {
  NTSTATUS status = IoCreateSymbolicLink(Link, (PUNICODE_STRING)&s_SwitchDeviceName);

  if (status == STATUS_OBJECT_NAME_COLLISION) {
    // Left by an earlier start of this driver in the same wineserver.
    IoDeleteSymbolicLink(Link);
    status = IoCreateSymbolicLink(Link, (PUNICODE_STRING)&s_SwitchDeviceName);
  }
  return status;
}

// Linking is idempotent: a name already in the table, in any letter case, succeeds without a
// second slot. A full table or failed allocation gives STATUS_INSUFFICIENT_RESOURCES.
static NTSTATUS RigLinkInterface(PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  ULONG length = stack->Parameters.DeviceIoControl.InputBufferLength;
  UNICODE_STRING name;
  UNICODE_STRING *freeSlot = NULL;
  NTSTATUS status;
  ULONG i;

  // Checked on the full ULONG before it is narrowed to USHORT below. An odd byte count cannot be a
  // whole number of WCHARs.
  if (length == 0 || length % sizeof(WCHAR) != 0 || length > RIG_LINK_MAX_CHARS * sizeof(WCHAR))
    return RigCompleteIrp(Irp, STATUS_OBJECT_NAME_INVALID, 0);
  name.Buffer = (PWSTR)Irp->AssociatedIrp.SystemBuffer;
  name.Length = (USHORT)length;
  name.MaximumLength = (USHORT)length;
  if (!RigIsInterfaceLinkName(&name)) return RigCompleteIrp(Irp, STATUS_OBJECT_NAME_INVALID, 0);

  RigLockLinks();
  for (i = 0; i < RIG_MAX_LINKS; i++) {
    if (g_Rig.Links[i].Buffer == NULL) {
      // Remembers the first free slot but keeps scanning, since the same name may sit in a later
      // one.
      if (freeSlot == NULL) freeSlot = &g_Rig.Links[i];
    } else if (RtlEqualUnicodeString(&g_Rig.Links[i], &name, TRUE)) {
      RigUnlockLinks();
      return RigCompleteIrp(Irp, STATUS_SUCCESS, 0);
    }
  }
  if (freeSlot == NULL) {
    status = STATUS_INSUFFICIENT_RESOURCES;
  } else {
    // The name lies in the request's buffer, which is gone once the request completes, so the
    // table keeps its own copy. The extra WCHAR holds a terminator that Length leaves out.
    freeSlot->Buffer = ExAllocatePoolWithTag(NonPagedPool, length + sizeof(WCHAR), RIG_POOL_TAG);
    if (freeSlot->Buffer == NULL) {
      status = STATUS_INSUFFICIENT_RESOURCES;
    } else {
      RtlCopyMemory(freeSlot->Buffer, name.Buffer, length);
      freeSlot->Buffer[length / sizeof(WCHAR)] = L'\0';
      freeSlot->Length = (USHORT)length;
      freeSlot->MaximumLength = (USHORT)(length + sizeof(WCHAR));
      status = RigCreateLink(freeSlot);
      if (!NT_SUCCESS(status)) {
        ExFreePoolWithTag(freeSlot->Buffer, RIG_POOL_TAG);
        // A null Buffer marks a slot as free, so a failed link must not leave the freed pointer
        // behind.
        RtlZeroMemory(freeSlot, sizeof(*freeSlot));
      }
    }
  }
  RigUnlockLinks();
  return RigCompleteIrp(Irp, status, 0);
}

VOID RigDeleteInterfaceLinks(VOID) {
  ULONG i;

  RigLockLinks();
  for (i = 0; i < RIG_MAX_LINKS; i++) {
    if (g_Rig.Links[i].Buffer != NULL) {
      // The link goes first, because deleting it still needs the name in the buffer freed next.
      // The zeroed slot makes a repeated call skip it.
      IoDeleteSymbolicLink(&g_Rig.Links[i]);
      ExFreePoolWithTag(g_Rig.Links[i].Buffer, RIG_POOL_TAG);
      RtlZeroMemory(&g_Rig.Links[i], sizeof(g_Rig.Links[i]));
    }
  }
  RigUnlockLinks();
}

static NTSTATUS RigQueryState(PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  RIG_SWITCH_STATE *state = (RIG_SWITCH_STATE *)Irp->AssociatedIrp.SystemBuffer;
  ULONG links;
  KIRQL oldIrql;

  if (stack->Parameters.DeviceIoControl.OutputBufferLength < sizeof(RIG_SWITCH_STATE))
    return RigCompleteIrp(Irp, STATUS_BUFFER_TOO_SMALL, 0);

  // Counted before the spin lock is taken: RigCountLinks waits on a mutex, which is not allowed at
  // the raised IRQL.
  links = RigCountLinks();
  KeAcquireSpinLock(&g_Rig.Lock, &oldIrql);
  *state = g_Rig.Counters;
  // These fields are set after the copy of Counters, which overwrites the whole structure. One
  // hold of the lock makes the counters, queue lengths and status answer belong to the same
  // moment.
  state->PendingReads = RigCountIrpsLocked(&g_Rig.PendingReads);
  state->QueuedResults = g_Rig.ResultCount;
  state->StatusFail = g_Rig.StatusAnswer.Fail;
  state->StatusValue = g_Rig.StatusAnswer.Value;
  KeReleaseSpinLock(&g_Rig.Lock, oldIrql);
  // Stored last for the same reason, as the structure copy would have wiped it. The link count may
  // be slightly older than the rest.
  state->Links = links;
  return RigCompleteIrp(Irp, STATUS_SUCCESS, sizeof(RIG_SWITCH_STATE));
}

// Completes at once when a read is already pending, and otherwise parks the request in
// ReadWaiters. The test and the queueing share one hold of the lock, so a read cannot become
// pending between them unnoticed.
static NTSTATUS RigWaitReadPending(PIRP Irp) {
  KIRQL oldIrql;

  KeAcquireSpinLock(&g_Rig.Lock, &oldIrql);
  if (!IsListEmpty(&g_Rig.PendingReads)) {
    KeReleaseSpinLock(&g_Rig.Lock, oldIrql);
    return RigCompleteIrp(Irp, STATUS_SUCCESS, 0);
  }
  // FALSE means that the request was not queued, so it is still ours to complete, as cancelled.
  if (!RigPendIrpLocked(&g_Rig.ReadWaiters, Irp)) {
    KeReleaseSpinLock(&g_Rig.Lock, oldIrql);
    return RigCompleteIrp(Irp, STATUS_CANCELLED, 0);
  }
  KeReleaseSpinLock(&g_Rig.Lock, oldIrql);
  // Once queued and unlocked, the request may be completed by another thread, so Irp is not
  // touched after the release.
  return STATUS_PENDING;
}

static NTSTATUS RigSetStatusAnswer(PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  KIRQL oldIrql;

  // The exact size is required, because the whole structure is copied from the buffer.
  if (stack->Parameters.DeviceIoControl.InputBufferLength != sizeof(RIG_STATUS_ANSWER))
    return RigCompleteIrp(Irp, STATUS_INVALID_PARAMETER, 0);
  // Under the lock, so that RigQueryState never pairs Fail from one answer with Value from
  // another.
  KeAcquireSpinLock(&g_Rig.Lock, &oldIrql);
  g_Rig.StatusAnswer = *(const RIG_STATUS_ANSWER *)Irp->AssociatedIrp.SystemBuffer;
  KeReleaseSpinLock(&g_Rig.Lock, oldIrql);
  return RigCompleteIrp(Irp, STATUS_SUCCESS, 0);
}

// Each case either completes the request or, for a waiting one, leaves it pending, so the caller
// returns this status and does not complete Irp again.
NTSTATUS RigControlDeviceControl(PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  ULONG inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
  RIG_READ_RESULT result;

  switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_RIG_DELIVER_VALUE:
      if (inputLength != sizeof(ULONG)) return RigCompleteIrp(Irp, STATUS_INVALID_PARAMETER, 0);
      result.NotReady = FALSE;
      // Copied out of the request's buffer before completion, as result goes on to
      // RigSwitchDeliver by value.
      result.Value = *(const ULONG *)Irp->AssociatedIrp.SystemBuffer;
      return RigCompleteIrp(Irp, RigSwitchDeliver(result), 0);
    case IOCTL_RIG_FAIL_NEXT_READ:
      // Takes the same path as a value, with NotReady in its place; the input buffer is not looked
      // at. The delivery's status becomes the status of the control request.
      result.NotReady = TRUE;
      result.Value = 0;
      return RigCompleteIrp(Irp, RigSwitchDeliver(result), 0);
    case IOCTL_RIG_SET_STATUS_ANSWER:
      return RigSetStatusAnswer(Irp);
    case IOCTL_RIG_QUERY_STATE:
      return RigQueryState(Irp);
    case IOCTL_RIG_WAIT_READ_PENDING:
      return RigWaitReadPending(Irp);
    case IOCTL_RIG_LINK_INTERFACE:
      return RigLinkInterface(Irp);
    default:
      return RigCompleteIrp(Irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  }
}
