// The switch device as the product sees it: 4-byte reads that wait until the rig
// delivers a result, and the status control request.
#include "SwitchDevice.h"

#include "PendingIrps.h"
#include "RadioSwitchDevice.h"

// Fills a read with its result and counts it. Called with g_Rig.Lock held; the
// caller completes the IRP with the returned status and *Information after
// releasing the lock.
static NTSTATUS RigApplyResultLocked(PIRP Irp, RIG_READ_RESULT Result, ULONG_PTR *Information) {
  // A not-ready result uses up one read just as a value does, but ends it with zero bytes and
  // leaves the buffer untouched.
  if (Result.NotReady) {
    g_Rig.Counters.ReadsNotReady++;
    *Information = 0;
    return STATUS_DEVICE_NOT_READY;
  }
  g_Rig.Counters.ReadsCompleted++;
  *(ULONG *)Irp->AssociatedIrp.SystemBuffer = Result.Value;
  *Information = sizeof(ULONG);
  return STATUS_SUCCESS;
}

// Takes the oldest queued result if there is one, otherwise parks the IRP for RigSwitchDeliver.
// Looking at the queue and parking happen under one hold of the lock, so a delivery cannot slip in
// between and leave a result queued beside a waiting read.
NTSTATUS RigSwitchRead(PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  LIST_ENTRY waiters;
  ULONG_PTR information;
  KIRQL oldIrql;
  NTSTATUS status;

  // Checked before the read can pend, because RigApplyResultLocked writes a full ULONG without
  // looking at the length again.
  if (stack->Parameters.Read.Length < sizeof(ULONG)) return RigCompleteIrp(Irp, STATUS_BUFFER_TOO_SMALL, 0);

  InitializeListHead(&waiters);
  KeAcquireSpinLock(&g_Rig.Lock, &oldIrql);
  if (g_Rig.ResultCount > 0) {
    RIG_READ_RESULT result = g_Rig.Results[g_Rig.FirstResult];
    // The queue is a ring: with a length of 4, index 3 is followed by 0.
    g_Rig.FirstResult = (g_Rig.FirstResult + 1) % RIG_RESULT_QUEUE_LENGTH;
    g_Rig.ResultCount--;
    status = RigApplyResultLocked(Irp, result, &information);
    KeReleaseSpinLock(&g_Rig.Lock, oldIrql);
    return RigCompleteIrp(Irp, status, information);
  }
  if (!RigPendIrpLocked(&g_Rig.PendingReads, Irp)) {
    g_Rig.Counters.ReadsCancelled++;
    KeReleaseSpinLock(&g_Rig.Lock, oldIrql);
    return RigCompleteIrp(Irp, STATUS_CANCELLED, 0);
  }
  // The waiters move to a local list under the lock and are completed after its release, since
  // completing an IRP can run code that enters the driver again.
  RigTakeIrpsLocked(&g_Rig.ReadWaiters, NULL, &waiters);
  KeReleaseSpinLock(&g_Rig.Lock, oldIrql);

  RigCompleteIrpList(&waiters, STATUS_SUCCESS);
  // Once the lock is released another thread may already have completed this IRP, so it is not
  // touched here.
  return STATUS_PENDING;
}

NTSTATUS RigSwitchDeliver(RIG_READ_RESULT Result) {
  ULONG_PTR information;
  KIRQL oldIrql;
  PIRP read;
  NTSTATUS status;

  KeAcquireSpinLock(&g_Rig.Lock, &oldIrql);
  read = RigPopIrpLocked(&g_Rig.PendingReads);
  if (read == NULL) {
    if (g_Rig.ResultCount == RIG_RESULT_QUEUE_LENGTH) {
      KeReleaseSpinLock(&g_Rig.Lock, oldIrql);
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The free slot lies ResultCount places after the oldest: with a length of 4, first 3 and
    // count 2 give slot 1.
    g_Rig.Results[(g_Rig.FirstResult + g_Rig.ResultCount) % RIG_RESULT_QUEUE_LENGTH] = Result;
    g_Rig.ResultCount++;
    KeReleaseSpinLock(&g_Rig.Lock, oldIrql);
    return STATUS_SUCCESS;
  }
  status = RigApplyResultLocked(read, Result, &information);
  KeReleaseSpinLock(&g_Rig.Lock, oldIrql);

  // A not-ready status goes to the reader only; the delivery itself still succeeds.
  RigCompleteIrp(read, status, information);
  return STATUS_SUCCESS;
}

NTSTATUS RigSwitchDeviceControl(PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  RIG_STATUS_ANSWER answer;
  KIRQL oldIrql;

  if (stack->Parameters.DeviceIoControl.IoControlCode != IOCTL_RADIO_SWITCH_QUERY_STATUS)
    return RigCompleteIrp(Irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  if (stack->Parameters.DeviceIoControl.OutputBufferLength < sizeof(ULONG))
    return RigCompleteIrp(Irp, STATUS_BUFFER_TOO_SMALL, 0);

  KeAcquireSpinLock(&g_Rig.Lock, &oldIrql);
  g_Rig.Counters.StatusRequests++;
  // Copied under the lock so that Fail and Value belong to the same setting.
  answer = g_Rig.StatusAnswer;
  KeReleaseSpinLock(&g_Rig.Lock, oldIrql);

  if (answer.Fail) return RigCompleteIrp(Irp, RIG_STATUS_FAILURE, 0);
  *(ULONG *)Irp->AssociatedIrp.SystemBuffer = answer.Value;
  return RigCompleteIrp(Irp, STATUS_SUCCESS, sizeof(ULONG));
}
