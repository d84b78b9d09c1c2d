// Memory blocks that the stand-in wlanapi.dll hands out. Each block carries a
// header so that WlanFreeMemory can tell its own blocks from anything else.
#pragma once

#include <windows.h>

namespace rig {

// Zero-filled; nullptr when the heap has no room.
void *AllocateWlanMemory(DWORD size);
// FALSE (and nothing freed) when the pointer is not a live block of ours.
bool FreeWlanMemory(void *block);

}  // namespace rig
