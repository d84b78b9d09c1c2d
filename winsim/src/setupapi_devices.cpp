// SetupAPI device elements: enumeration, registry properties handed out byte for byte
// with Windows' required-size protocol, and the install parameters of each element.
#include <cstring>

#include "setupapi_state.h"

using namespace winsim::detail;
using namespace winsim::detail::setupapi;

namespace {

// The checks both install-parameter calls make before `act` reads or writes them.
template <typename Act>
BOOL WithInstallParams(const char* api, HDEVINFO setHandle, PSP_DEVINFO_DATA data, PSP_DEVINSTALL_PARAMS_W params,
                       Act act) {
  // The order of the checks decides which error a caller sees when several things are wrong: the
  // set and element come first, then the null pointer, then the size.
  if (auto e = Enter(api)) return FailWith(*e);
  SetupState& state = Setup();
  std::lock_guard<std::mutex> guard(state.lock);
  Element* element = FindSetElement(state, setHandle, data, api);
  if (!element) return FALSE;
  if (params == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
  if (params->cbSize != sizeof(SP_DEVINSTALL_PARAMS_W)) return FailWith(ERROR_INVALID_USER_BUFFER);
  // Runs with the state lock still held, so `act` must not call anything that takes it again. It
  // can rely on a valid element and a non-null, correctly sized structure.
  act(state, *element);
  return Succeed();
}

}  // namespace

extern "C" {

BOOL WINAPI SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex, PSP_DEVINFO_DATA DeviceInfoData) {
  if (auto e = Enter("SetupDiEnumDeviceInfo")) return FailWith(*e);
  SetupState& state = Setup();
  std::lock_guard<std::mutex> guard(state.lock);
  DeviceSet* set = FindSet(state, DeviceInfoSet, "SetupDiEnumDeviceInfo");
  if (!set) return FALSE;
  if (DeviceInfoData == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
  if (DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) return FailWith(ERROR_INVALID_USER_BUFFER);
  // Indexes start at 0 and this error ends the caller's loop: with three elements, 0 to 2 succeed
  // and 3 fails.
  if (MemberIndex >= set->elements.size()) return FailWith(ERROR_NO_MORE_ITEMS);
  const winsim::setupapi::Device& device = state.devices[set->elements[MemberIndex].device];
  DeviceInfoData->ClassGuid = device.classGuid;
  // DevInst numbers the device across the whole state, while Reserved numbers the element within
  // this set, both from 1 so that 0 is never handed out. If the set's first element refers to
  // device index 4, DevInst is 5 and Reserved is 1.
  DeviceInfoData->DevInst = static_cast<DWORD>(set->elements[MemberIndex].device + 1);
  DeviceInfoData->Reserved = MemberIndex + 1;
  return Succeed();
}

BOOL WINAPI SetupDiGetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                              PDWORD PropertyRegDataType, PBYTE PropertyBuffer,
                                              DWORD PropertyBufferSize, PDWORD RequiredSize) {
  if (auto e = Enter("SetupDiGetDeviceRegistryPropertyW")) return FailWith(*e);
  SetupState& state = Setup();
  std::lock_guard<std::mutex> guard(state.lock);
  Element* element = FindSetElement(state, DeviceInfoSet, DeviceInfoData, "SetupDiGetDeviceRegistryPropertyW");
  if (!element) return FALSE;
  const winsim::setupapi::Device& device = state.devices[element->device];
  // Two levels of absence: the pointer stays null for a property other than the two below, and the
  // optional is empty when this device lacks the property.
  const std::optional<winsim::setupapi::Property>* stored = nullptr;
  if (Property == SPDRP_HARDWAREID) stored = &device.hardwareIds;
  if (Property == SPDRP_COMPATIBLEIDS) stored = &device.compatibleIds;
  // A property the device does not have is reported as invalid data, as on Windows.
  if (stored == nullptr || !stored->has_value()) return FailWith(ERROR_INVALID_DATA);
  const winsim::setupapi::Property& value = **stored;
  auto size = static_cast<DWORD>(value.bytes.size());
  // Type and size are written before the buffer is checked, so a call that fails for lack of space
  // still tells the caller what to allocate.
  if (PropertyRegDataType) *PropertyRegDataType = value.type;
  if (RequiredSize) *RequiredSize = size;
  // A null buffer with a nonzero size is a caller error, while null with size 0 is the size query.
  // For a 10-byte value the query gives ERROR_INSUFFICIENT_BUFFER and a required size of 10. A
  // null buffer fails even when the value is empty.
  if (PropertyBuffer == nullptr && PropertyBufferSize != 0) return FailWith(ERROR_INVALID_USER_BUFFER);
  if (PropertyBuffer == nullptr || PropertyBufferSize < size) return FailWith(ERROR_INSUFFICIENT_BUFFER);
  // An empty vector may return a null data pointer, which memcpy must not be given.
  if (size) std::memcpy(PropertyBuffer, value.bytes.data(), size);
  return Succeed();
}

BOOL WINAPI SetupDiGetDeviceInstallParamsW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                           PSP_DEVINSTALL_PARAMS_W DeviceInstallParams) {
  return WithInstallParams("SetupDiGetDeviceInstallParamsW", DeviceInfoSet, DeviceInfoData, DeviceInstallParams,
                           [&](SetupState&, Element& element) {
                             // Clears everything after cbSize, so members that are not simulated
                             // read as zero instead of what the caller left there. The leading
                             // DWORD is the size just checked and is kept.
                             std::memset(reinterpret_cast<BYTE*>(DeviceInstallParams) + sizeof(DWORD), 0,
                                         sizeof(SP_DEVINSTALL_PARAMS_W) - sizeof(DWORD));
                             DeviceInstallParams->Flags = element.flags;
                             DeviceInstallParams->FlagsEx = element.flagsEx;
                           });
}

BOOL WINAPI SetupDiSetDeviceInstallParamsW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                           PSP_DEVINSTALL_PARAMS_W DeviceInstallParams) {
  return WithInstallParams(
      "SetupDiSetDeviceInstallParamsW", DeviceInfoSet, DeviceInfoData, DeviceInstallParams,
      [&](SetupState& state, Element& element) {
        // Only these two members are taken over; the rest of the caller's structure is ignored.
        // FlagsEx matters to SetupDiBuildDriverInfoList, which reads it when it builds a list, so
        // it must be set before that call.
        element.flags = DeviceInstallParams->Flags;
        element.flagsEx = DeviceInstallParams->FlagsEx;
        // Each successful call adds an entry, even if the flags did not change. The entry holds
        // the values just stored.
        state.installParamsWrites.push_back({state.devices[element.device].instanceId, element.flags, element.flagsEx});
      });
}

}  // extern "C"
