// A COMCTL32.dll such as a user could put beside a program in a folder they can write
// to (a download folder, a folder an administrator made in the drive's root): it records
// every process that loads it. No program the product runs or ships may load it.
#include <windows.h>

#include "PlantedRecord.h"

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) rig::RecordPlantedRun(L"comctl32");
  return TRUE;
}

// What the NSIS stubs import from the real library, so that a stub that takes this copy
// still starts (and shows that it took it) instead of failing to load. Nothing is done.
void WINAPI InitCommonControls() {}

void *WINAPI ImageList_Create(int, int, UINT, int, int) { return nullptr; }

int WINAPI ImageList_AddMasked(void *, HBITMAP, COLORREF) { return -1; }

BOOL WINAPI ImageList_Destroy(void *) { return FALSE; }

}  // extern "C"
