// The driver's one state record and the completion of an IRP.
#include "RigState.h"

RIG_DRIVER_STATE g_Rig;

NTSTATUS RigCompleteIrp(PIRP Irp, NTSTATUS Status, ULONG_PTR Information) {
  Irp->IoStatus.Status = Status;
  Irp->IoStatus.Information = Information;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return Status;
}
