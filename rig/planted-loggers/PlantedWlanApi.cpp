// A wlanapi.dll such as a user could put beside a program: it records every process
// that loads it and refuses every call. The service must never load it.
#include <windows.h>

#include "PlantedRecord.h"

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) rig::RecordPlantedRun(L"library");
  return TRUE;
}

// The exports of the real library, so that a program importing it still starts (and
// shows that it took this copy) instead of failing to load.
DWORD WINAPI WlanOpenHandle(DWORD, PVOID, PDWORD, PHANDLE) { return ERROR_ACCESS_DENIED; }

DWORD WINAPI WlanCloseHandle(HANDLE, PVOID) { return ERROR_ACCESS_DENIED; }

DWORD WINAPI WlanEnumInterfaces(HANDLE, PVOID, PVOID *) { return ERROR_ACCESS_DENIED; }

DWORD WINAPI WlanQueryInterface(HANDLE, const GUID *, DWORD, PVOID, PDWORD, PVOID *, PVOID) {
  return ERROR_ACCESS_DENIED;
}

DWORD WINAPI WlanSetInterface(HANDLE, const GUID *, DWORD, DWORD, const PVOID, PVOID) { return ERROR_ACCESS_DENIED; }

void WINAPI WlanFreeMemory(PVOID) {}

}  // extern "C"
