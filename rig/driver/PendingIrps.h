// Cancel-safe lists of IRPs that wait in the driver (PendingIrps.c).
#pragma once

#include "RigState.h"

// Those whose names end in Locked are called with g_Rig.Lock held.
// Queues Irp on List with a cancel routine. FALSE: the IRP was already cancelled
// and the caller must complete it with STATUS_CANCELLED.
BOOLEAN RigPendIrpLocked(PLIST_ENTRY List, PIRP Irp);
// Takes the oldest IRP of List that may still be completed by the caller, or NULL.
PIRP RigPopIrpLocked(PLIST_ENTRY List);
// Moves every IRP of List (or only those of FileObject, when not NULL) to Out.
VOID RigTakeIrpsLocked(PLIST_ENTRY List, PFILE_OBJECT FileObject, PLIST_ENTRY Out);
// Completes every IRP collected in Out with Status.
VOID RigCompleteIrpList(PLIST_ENTRY Out, NTSTATUS Status);
ULONG RigCountIrpsLocked(PLIST_ENTRY List);
