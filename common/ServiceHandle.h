// Owner of a Service Control Manager handle, of the database or of one service.
#pragma once

#include <windows.h>

#include "UniqueResource.h"

struct ServiceHandleTraits {
  using Value = SC_HANDLE;
  static Value Invalid() { return nullptr; }
  static void Close(Value hService) { CloseServiceHandle(hService); }
};
using ServiceHandle = UniqueResource<ServiceHandleTraits>;
