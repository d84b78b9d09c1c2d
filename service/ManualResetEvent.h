// The unnamed manual-reset events of the service object, made unsignalled with default
// security by its start operation, which fails with the Windows error code of one that
// cannot be made.
#pragma once

#include <windows.h>

#include "ResourceHolders.h"

inline KernelHandle CreateManualResetEvent() {
  KernelHandle hEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!hEvent) throw GetLastError();
  return hEvent;
}
