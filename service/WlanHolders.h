// Owners of the Native Wifi client handle and of the memory blocks it hands out.
#pragma once

#include <windows.h>
#include <wlanapi.h>

#include "UniqueResource.h"

struct WlanClientTraits {
  using Value = HANDLE;
  static Value Invalid() { return nullptr; }
  static void Close(Value hClient) { WlanCloseHandle(hClient, nullptr); }
};
using WlanClient = UniqueResource<WlanClientTraits>;

template <typename T>
struct WlanMemoryTraits {
  using Value = T*;
  static Value Invalid() { return nullptr; }
  static void Close(Value pMemory) { WlanFreeMemory(pMemory); }
};
template <typename T>
using WlanMemory = UniqueResource<WlanMemoryTraits<T>>;
