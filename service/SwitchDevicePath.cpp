#include "SwitchDevicePath.h"

#include <setupapi.h>
#include <strsafe.h>

#include "Console.h"
#include "RadioSwitchDevice.h"
#include "ResourceHolders.h"

bool FindSwitchDevicePath(PWSTR pszDevicePath) {
  // Declared before the set, so that the set is destroyed first and the block freed after it.
  LocalMemory<SP_DEVICE_INTERFACE_DETAIL_DATA_W> detail;
  DeviceInfoSet devices(
      SetupDiGetClassDevsW(&GUID_DEVINTERFACE_RADIO_SWITCH, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
  if (!devices) {
    ConsolePrintA("SetupDiGetClassDevs failed!\n");
    return false;
  }

  // Only the first interface of the class is used; further devices are ignored.
  SP_DEVICE_INTERFACE_DATA interfaceData = {};
  interfaceData.cbSize = sizeof(interfaceData);
  if (!SetupDiEnumDeviceInterfaces(devices.get(), nullptr, &GUID_DEVINTERFACE_RADIO_SWITCH, 0, &interfaceData)) {
    ConsolePrintA("SetupDiEnumDeviceInterfaces failed.\n");
    return false;
  }

  DWORD dwRequiredSize = 0;
  SetupDiGetDeviceInterfaceDetailW(devices.get(), &interfaceData, nullptr, 0, &dwRequiredSize, nullptr);
  // A size query that failed without a size, or gave one too small for the record's fixed
  // part, leaves nothing to ask for: the detail call could only fail.
  if (dwRequiredSize < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return false;

  // cppcheck-suppress LocalAllocCalled ; the lookup's calls are LocalAlloc(LMEM_FIXED) and LocalFree, and HeapAlloc gains nothing
  detail.reset(static_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(LocalAlloc(LMEM_FIXED, dwRequiredSize)));
  if (!detail) {
    // The set is destroyed first, then the failure is printed: the lookup's order of calls.
    devices.reset();
    ConsolePrintA("Failed to allocate memory.\n");
    return false;
  }

  detail.get()->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
  if (!SetupDiGetDeviceInterfaceDetailW(devices.get(), &interfaceData, detail.get(), dwRequiredSize, nullptr,
                                        nullptr)) {
    return false;
  }
  return SUCCEEDED(StringCchCopyW(pszDevicePath, MAX_PATH, detail.get()->DevicePath));
}
