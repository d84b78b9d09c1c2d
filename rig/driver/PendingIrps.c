// IRPs that wait in the driver (switch reads, and rigctl's waits for a pending
// read) sit on lists guarded by g_Rig.Lock, each with a cancel routine so that
// CancelIoEx and closing the handle end them.
//
// The race between the cancel routine and a completion is settled by the cancel
// routine pointer: whoever clears it owns the IRP. A completion that finds it
// already cleared leaves the IRP to the cancel routine, after re-linking the
// IRP's list entry to itself so that the routine's removal is harmless.
#include "PendingIrps.h"

static VOID RigCancelPendingIrp(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  KIRQL oldIrql;

  UNREFERENCED_PARAMETER(DeviceObject);
  IoReleaseCancelSpinLock(Irp->CancelIrql);

  KeAcquireSpinLock(&g_Rig.Lock, &oldIrql);
  RemoveEntryList(&Irp->Tail.Overlay.ListEntry);
  InitializeListHead(&Irp->Tail.Overlay.ListEntry);
  if (IoGetCurrentIrpStackLocation(Irp)->MajorFunction == IRP_MJ_READ) g_Rig.Counters.ReadsCancelled++;
  KeReleaseSpinLock(&g_Rig.Lock, oldIrql);

  RigCompleteIrp(Irp, STATUS_CANCELLED, 0);
}

BOOLEAN RigPendIrpLocked(PLIST_ENTRY List, PIRP Irp) {
  IoSetCancelRoutine(Irp, RigCancelPendingIrp);
  if (Irp->Cancel && IoSetCancelRoutine(Irp, NULL) != NULL) return FALSE;
  // Either not cancelled, or cancelled with the routine already running: that
  // routine waits for g_Rig.Lock and then removes the entry inserted here.
  IoMarkIrpPending(Irp);
  InsertTailList(List, &Irp->Tail.Overlay.ListEntry);
  return TRUE;
}

PIRP RigPopIrpLocked(PLIST_ENTRY List) {
  while (!IsListEmpty(List)) {
    PLIST_ENTRY entry = RemoveHeadList(List);
    PIRP irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
    if (IoSetCancelRoutine(irp, NULL) != NULL) return irp;
    InitializeListHead(entry);  // being cancelled: its routine completes it
  }
  return NULL;
}

VOID RigTakeIrpsLocked(PLIST_ENTRY List, PFILE_OBJECT FileObject, PLIST_ENTRY Out) {
  PLIST_ENTRY entry = List->Flink;

  while (entry != List) {
    PLIST_ENTRY next = entry->Flink;
    PIRP irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
    if (FileObject == NULL || IoGetCurrentIrpStackLocation(irp)->FileObject == FileObject) {
      RemoveEntryList(entry);
      if (IoSetCancelRoutine(irp, NULL) != NULL)
        InsertTailList(Out, entry);
      else
        InitializeListHead(entry);
    }
    entry = next;
  }
}

VOID RigCompleteIrpList(PLIST_ENTRY Out, NTSTATUS Status) {
  while (!IsListEmpty(Out)) {
    PLIST_ENTRY entry = RemoveHeadList(Out);
    RigCompleteIrp(CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry), Status, 0);
  }
}

ULONG RigCountIrpsLocked(PLIST_ENTRY List) {
  ULONG count = 0;
  PLIST_ENTRY entry;

  for (entry = List->Flink; entry != List; entry = entry->Flink) count++;
  return count;
}
