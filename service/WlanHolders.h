// Owners of the Native Wifi client handle and of the memory blocks it hands out, each
// released through the bound functions it was obtained with.
#pragma once

#include "ResourceHolders.h"
#include "WlanLibrary.h"

inline void CloseWlanClient(const WlanFunctions* pFunctions, HANDLE hClient) {
  pFunctions->pfnCloseHandle(hClient, nullptr);
}
inline void FreeWlanMemory(const WlanFunctions* pFunctions, PVOID pMemory) { pFunctions->pfnFreeMemory(pMemory); }

using WlanClient = UniqueResource<HANDLE, CloseWlanClient, NullResource<HANDLE>, const WlanFunctions*>;
template <typename T>
using WlanMemory = UniqueResource<T*, FreeWlanMemory, NullResource<T*>, const WlanFunctions*>;
