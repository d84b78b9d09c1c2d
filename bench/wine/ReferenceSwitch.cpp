/*
 * Finds the radio switch through SetupAPI, opens it, and reads from it or sends it the status
 * request. OpenSwitchDevice yields the handle that the other two functions take, and its caller
 * has to close it.
 */
#include "ReferenceSwitch.h"

#include <setupapi.h>
#include <winioctl.h>

#include "RadioSwitchDevice.h"

#include <cwchar>

namespace {

// The device path of the first present interface, by the two detail calls (size, then
// record); false when there is none or it does not fit.
bool FindDevicePath(wchar_t (&path)[MAX_PATH]) {
  HDEVINFO set =
      SetupDiGetClassDevsW(&GUID_DEVINTERFACE_RADIO_SWITCH, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return false;
  bool found = false;
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof(data);
  if (SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_RADIO_SWITCH, 0, &data)) {
    DWORD size = 0;
    // Called only for the size, so its failure is expected and not checked. If no size comes back,
    // `size` stays 0 and nothing is allocated.
    SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &size, nullptr);
    auto *detail = static_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(
        size >= sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) ? LocalAlloc(LMEM_FIXED, size) : nullptr);
    if (detail != nullptr) {
      // This must be the size of the fixed structure, not of the allocated buffer, or the call
      // rejects the record.
      detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
      if (SetupDiGetDeviceInterfaceDetailW(set, &data, detail, size, nullptr, nullptr) &&
          wcslen(detail->DevicePath) < MAX_PATH) {
        // The strict comparison above leaves room for the terminator: at most 259 characters go
        // into 260.
        wcscpy(path, detail->DevicePath);
        found = true;
      }
      LocalFree(detail);
    }
  }
  SetupDiDestroyDeviceInfoList(set);
  return found;
}

}  // namespace

HANDLE OpenSwitchDevice() {
  wchar_t path[MAX_PATH];
  if (!FindDevicePath(path)) return INVALID_HANDLE_VALUE;
  // No overlapped flag is given, which is why the reads can pass a null OVERLAPPED and block.
  return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
}

bool ReadSwitchValue(HANDLE device, DWORD &value) {
  DWORD read = 0;
  return ReadFile(device, &value, sizeof(value), &read, nullptr) != FALSE;
}

bool QuerySwitchStatus(HANDLE device, DWORD &value) {
  DWORD returned = 0;
  return DeviceIoControl(device, IOCTL_RADIO_SWITCH_QUERY_STATUS, nullptr, 0, &value, sizeof(value), &returned,
                         nullptr) != FALSE;
}
