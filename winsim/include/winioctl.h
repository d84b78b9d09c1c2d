// Device I/O control codes (winioctl.h).
#pragma once

#include <windows.h>

// Packs four fields into one control code: device type 0x22, function 0x800, METHOD_BUFFERED and
// FILE_ANY_ACCESS give 0x222000.
#define METHOD_BUFFERED 0
#define METHOD_IN_DIRECT 1
#define METHOD_OUT_DIRECT 2
#define METHOD_NEITHER 3
#define FILE_ANY_ACCESS 0
#define FILE_READ_ACCESS 0x0001
#define FILE_WRITE_ACCESS 0x0002
#define CTL_CODE(DeviceType, Function, Method, Access) \
  ((static_cast<DWORD>(DeviceType) << 16) | ((Access) << 14) | ((Function) << 2) | (Method))
