#include "SwitchDevicePath.h"

#include <setupapi.h>
#include <strsafe.h>

#include "Console.h"
#include "RadioSwitchDevice.h"

bool FindSwitchDevicePath(PWSTR pszDevicePath) {
  HDEVINFO hDevInfo =
      SetupDiGetClassDevsW(&GUID_DEVINTERFACE_RADIO_SWITCH, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (hDevInfo == INVALID_HANDLE_VALUE) {
    ConsolePrintA("SetupDiGetClassDevs failed!\n");
    return false;
  }

  // Only the first interface of the class is used; further devices are ignored.
  SP_DEVICE_INTERFACE_DATA interfaceData = {};
  interfaceData.cbSize = sizeof(interfaceData);
  if (!SetupDiEnumDeviceInterfaces(hDevInfo, nullptr, &GUID_DEVINTERFACE_RADIO_SWITCH, 0, &interfaceData)) {
    ConsolePrintA("SetupDiEnumDeviceInterfaces failed.\n");
    SetupDiDestroyDeviceInfoList(hDevInfo);
    return false;
  }

  DWORD dwRequiredSize = 0;
  SetupDiGetDeviceInterfaceDetailW(hDevInfo, &interfaceData, nullptr, 0, &dwRequiredSize, nullptr);
  // A size query that failed without a size, or gave one too small for the record's fixed
  // part, leaves nothing to ask for: the detail call could only fail.
  if (dwRequiredSize < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
    SetupDiDestroyDeviceInfoList(hDevInfo);
    return false;
  }

  // cppcheck-suppress LocalAllocCalled ; the lookup's calls are LocalAlloc(LMEM_FIXED) and LocalFree, and HeapAlloc gains nothing
  auto* pDetail = static_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(LocalAlloc(LMEM_FIXED, dwRequiredSize));
  if (pDetail == nullptr) {
    SetupDiDestroyDeviceInfoList(hDevInfo);
    ConsolePrintA("Failed to allocate memory.\n");
    return false;
  }

  pDetail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
  if (!SetupDiGetDeviceInterfaceDetailW(hDevInfo, &interfaceData, pDetail, dwRequiredSize, nullptr, nullptr)) {
    SetupDiDestroyDeviceInfoList(hDevInfo);
    LocalFree(pDetail);
    return false;
  }

  bool fFits = SUCCEEDED(StringCchCopyW(pszDevicePath, MAX_PATH, pDetail->DevicePath));
  SetupDiDestroyDeviceInfoList(hDevInfo);
  LocalFree(pDetail);
  return fFits;
}
