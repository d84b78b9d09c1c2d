// SetupAPI device interfaces: enumeration by class and the detail record with the
// device path, sized as Windows sizes it.
#include <cstddef>
#include <cstring>

#include "setupapi_state.h"

using namespace winsim::detail;
using namespace winsim::detail::setupapi;

extern "C" {

BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                        const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                        PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData) {
  if (auto e = Enter("SetupDiEnumDeviceInterfaces")) return FailWith(*e);
  SetupState& state = Setup();
  std::lock_guard<std::mutex> guard(state.lock);
  DeviceSet* set = FindSet(state, DeviceInfoSet, "SetupDiEnumDeviceInterfaces");
  if (!set) return FALSE;
  // Interfaces here belong to no device node, so a device restriction cannot be met.
  if (DeviceInfoData != nullptr || InterfaceClassGuid == nullptr || DeviceInterfaceData == nullptr) {
    return FailWith(ERROR_INVALID_PARAMETER);
  }
  if (DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) return FailWith(ERROR_INVALID_USER_BUFFER);
  // Counts only the interfaces of the requested class, so MemberIndex is relative to that class.
  // In a set with classes A, B, A, index 1 of class A is the third entry.
  DWORD seen = 0;
  for (size_t index : set->interfaces) {
    const InterfaceEntry& entry = state.interfaces[index];
    if (entry.interfaceClass != *InterfaceClassGuid) continue;
    if (seen++ != MemberIndex) continue;
    DeviceInterfaceData->InterfaceClassGuid = entry.interfaceClass;
    // An interface that is not present is still returned, with Flags 0, so callers have to test
    // SPINT_ACTIVE themselves.
    DeviceInterfaceData->Flags = entry.present ? SPINT_ACTIVE : 0;
    // This is the position in the state's interface table plus 1, not MemberIndex. Table index 4
    // is stored as 5, whatever its place in the enumeration.
    DeviceInterfaceData->Reserved = index + 1;
    return Succeed();
  }
  // Also the answer when the set holds no interface of this class at all.
  return FailWith(ERROR_NO_MORE_ITEMS);
}

BOOL WINAPI SetupDiGetDeviceInterfaceDetailW(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_W DeviceInterfaceDetailData,
                                             DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                             PSP_DEVINFO_DATA DeviceInfoData) {
  if (auto e = Enter("SetupDiGetDeviceInterfaceDetailW")) return FailWith(*e);
  SetupState& state = Setup();
  std::lock_guard<std::mutex> guard(state.lock);
  DeviceSet* set = FindSet(state, DeviceInfoSet, "SetupDiGetDeviceInterfaceDetailW");
  if (!set) return FALSE;
  if (DeviceInterfaceData == nullptr || DeviceInfoData != nullptr) return FailWith(ERROR_INVALID_PARAMETER);
  if (DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) return FailWith(ERROR_INVALID_USER_BUFFER);
  ULONG_PTR index = DeviceInterfaceData->Reserved;
  bool member = false;
  // The number has to belong to this very set; one from another set is refused even if the
  // interface exists. As i + 1 is at least 1, a zeroed Reserved never matches, which keeps the
  // subtraction below from wrapping.
  for (size_t i : set->interfaces) member = member || i + 1 == index;
  if (!member) return FailWith(ERROR_INVALID_PARAMETER);
  const std::wstring& path = state.interfaces[index - 1].devicePath;

  // The extra character is the terminator: a path of 10 characters needs 22 bytes beyond the
  // offset of DevicePath.
  size_t required = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + (path.size() + 1) * sizeof(WCHAR);
  if (DeviceInterfaceDetailData == nullptr) {
    // Only the pure size query, a null buffer with size 0, gets the required size here. A null
    // buffer with a nonzero size fails before RequiredSize is written.
    if (DeviceInterfaceDetailDataSize != 0) return FailWith(ERROR_INVALID_USER_BUFFER);
    if (RequiredSize) *RequiredSize = static_cast<DWORD>(required);
    return FailWith(ERROR_INSUFFICIENT_BUFFER);
  }
  // cbSize is the size of the fixed structure, not of the whole buffer, whose length comes in the
  // separate argument.
  if (DeviceInterfaceDetailData->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) ||
      DeviceInterfaceDetailDataSize < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
    return FailWith(ERROR_INVALID_USER_BUFFER);
  }
  // Written before the length test, so a caller whose buffer is too small learns the size to retry
  // with. In that case DevicePath is left as it was.
  if (RequiredSize) *RequiredSize = static_cast<DWORD>(required);
  if (DeviceInterfaceDetailDataSize < required) return FailWith(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(DeviceInterfaceDetailData->DevicePath, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
  return Succeed();
}

}  // extern "C"
