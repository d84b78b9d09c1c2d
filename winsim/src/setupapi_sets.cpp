// SetupAPI device information sets: built from the device tree or from the interfaces
// of a class, described, destroyed; and the test control that fills the tree.
#include <cstring>

#include "setupapi_state.h"

namespace winsim::detail::setupapi {
namespace {

// `next` is left alone, so handle values keep rising across resets. A handle kept from before a
// reset matches no later set, and because `destroyed` is emptied too, FindSet reports it as
// invalid, not as destroyed.
void ResetSetupApi() {
  SetupState& state = Setup();
  std::lock_guard<std::mutex> guard(state.lock);
  state.devices.clear();
  state.interfaces.clear();
  state.sets.clear();
  state.destroyed.clear();
  state.installParamsWrites.clear();
  state.classDevsCalls.clear();
}
WINSIM_ON_RESET(ResetSetupApi);

// Only the leading part of the text is lowered and compared; an empty prefix matches any text.
bool StartsWithIgnoringCase(const std::wstring& text, const std::wstring& prefix) {
  return text.size() >= prefix.size() && Lower(text.substr(0, prefix.size())) == Lower(prefix);
}

// Under the lock: the members a new set holds.
DeviceSet BuildSet(SetupState& state, const GUID* classGuid, PCWSTR enumerator, DWORD flags) {
  DeviceSet set;
  bool allClasses = (flags & DIGCF_ALLCLASSES) != 0;
  bool presentOnly = (flags & DIGCF_PRESENT) != 0;
  // The dereference relies on GetClassDevs having refused a null class without DIGCF_ALLCLASSES.
  // With that flag the GUID stays all zero, even when the caller also passed a class.
  if (!allClasses) set.classGuid = *classGuid;
  // Here the GUID is compared with interface classes, not with the classes of devices. The set
  // receives interface indices only: its elements stay empty and the enumerator is not consulted.
  if (flags & DIGCF_DEVICEINTERFACE) {
    for (size_t i = 0; i < state.interfaces.size(); ++i) {
      const InterfaceEntry& entry = state.interfaces[i];
      if (!allClasses && entry.interfaceClass != *classGuid) continue;
      if (presentOnly && !entry.present) continue;
      set.interfaces.push_back(i);
    }
    return set;
  }
  for (size_t i = 0; i < state.devices.size(); ++i) {
    const winsim::setupapi::Device& device = state.devices[i];
    if (!allClasses && device.classGuid != *classGuid) continue;
    if (presentOnly && !device.present) continue;
    // The added backslash makes the enumerator match as a whole first part: "USB" accepts
    // "USB\\..." but not "USBSTOR\\...". A null enumerator filters nothing.
    if (enumerator && !StartsWithIgnoringCase(device.instanceId, std::wstring(enumerator) + L"\\")) continue;
    Element element;
    element.device = i;
    // The flags are copied when the set is built, so each set's element carries its own values,
    // apart from those of the same device in another set.
    element.flags = device.installFlags;
    element.flagsEx = device.installFlagsEx;
    set.elements.push_back(element);
  }
  return set;
}

// Common path of both SetupDiGetClassDevs entry points; `api` names the caller for Enter and for
// fault texts. Failure is INVALID_HANDLE_VALUE, not null, with the last error set.
HDEVINFO GetClassDevs(const char* api, const GUID* classGuid, PCWSTR enumerator, DWORD flags, HDEVINFO existing,
                      PCWSTR machine) {
  if (auto e = Enter(api)) {
    SetLastError(*e);
    return INVALID_HANDLE_VALUE;
  }
  SetupState& state = Setup();
  std::lock_guard<std::mutex> guard(state.lock);
  // Recorded before the arguments are checked, so refused calls show up in ClassDevsCalls as well.
  // A call that Enter fails has already returned and is not recorded.
  state.classDevsCalls.push_back({classGuid ? std::optional<GUID>(*classGuid) : std::nullopt, flags});
  if (existing != nullptr || machine != nullptr) {
    // Adding to an existing set and remote machines are not simulated: the products
    // always build a new set on the local machine.
    RecordFault(std::string(api) + " with an existing set or a machine name");
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // BuildSet depends on this check: it dereferences the class whenever DIGCF_ALLCLASSES is
  // missing.
  if (classGuid == nullptr && !(flags & DIGCF_ALLCLASSES)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // Values start at 0xD000 and go up by 8 (0xD000, 0xD008, ...). Since none is handed out twice, a
  // value in `destroyed` cannot also name an open set.
  uintptr_t value = state.next;
  state.next += 8;
  state.sets[value] = BuildSet(state, classGuid, enumerator, flags);
  // Counted only once the set exists; SetupDiDestroyDeviceInfoList gives the count back.
  Acquire(winsim::resource::kDeviceInfoSet);
  SetLastError(NO_ERROR);
  return reinterpret_cast<HDEVINFO>(value);
}

}  // namespace

// The function-local static is built on first use, so it is ready even for code that runs during
// the static initialisation of another source.
SetupState& Setup() {
  static SetupState state;
  return state;
}

BOOL FailWith(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The pointer leads into the map. Opening other sets leaves it valid, but erasing this one does
// not, so it must not be used after the lock is dropped.
DeviceSet* FindSet(SetupState& state, HDEVINFO set, const char* api) {
  auto value = reinterpret_cast<uintptr_t>(set);
  auto found = state.sets.find(value);
  if (found != state.sets.end()) return &found->second;
  RecordFault(std::string(api) + (state.destroyed.count(value) ? " on a destroyed device information set"
                                                               : " on an invalid device information set"));
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

Element* FindElement(DeviceSet& set, const SP_DEVINFO_DATA* data) {
  // The null test must come first, and cbSize is checked before Reserved is read.
  if (data == nullptr || data->cbSize != sizeof(SP_DEVINFO_DATA)) {
    SetLastError(data == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_USER_BUFFER);
    return nullptr;
  }
  // Reserved holds the element's position counted from 1, which leaves 0 for a record that was
  // never filled. With three elements, 1 to 3 pass while 0 and 4 are refused; a set built from
  // interfaces has no elements and refuses every record.
  if (data->Reserved == 0 || data->Reserved > set.elements.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return &set.elements[data->Reserved - 1];
}

Element* FindSetElement(SetupState& state, HDEVINFO setHandle, const SP_DEVINFO_DATA* data, const char* api) {
  DeviceSet* set = FindSet(state, setHandle, api);
  // When the set is not found, the ERROR_INVALID_HANDLE from FindSet stands, as FindElement is not
  // reached.
  return set ? FindElement(*set, data) : nullptr;
}

}  // namespace winsim::detail::setupapi

namespace winsim::setupapi {

using detail::setupapi::Setup;
using detail::setupapi::SetupState;

// Each string gets its own null and one more ends the list: {"A", "BC"} becomes A, 0, B, C, 0, 0,
// six characters. An empty list gives a single null.
Property MultiSz(const std::vector<std::wstring>& strings) {
  std::wstring joined;
  for (const std::wstring& s : strings) {
    joined += s;
    joined += L'\0';
  }
  joined += L'\0';
  Property property{REG_MULTI_SZ, std::vector<BYTE>(joined.size() * sizeof(WCHAR))};
  std::memcpy(property.bytes.data(), joined.data(), property.bytes.size());
  return property;
}

// The result is the device's position counted from 1, so the device with DevInst 1 is at index 0.
// Sets that are already open do not gain the new device.
DWORD AddDevice(const Device& device) {
  SetupState& state = Setup();
  std::lock_guard<std::mutex> guard(state.lock);
  state.devices.push_back(device);
  // DevInst values are device-node numbers: nonzero, one per device.
  return static_cast<DWORD>(state.devices.size());
}

void AddInterface(const GUID& interfaceClass, const std::wstring& devicePath, bool present) {
  SetupState& state = Setup();
  std::lock_guard<std::mutex> guard(state.lock);
  // Appending keeps the indices held by open sets valid; the new interface appears only in sets
  // built afterwards.
  state.interfaces.push_back({interfaceClass, devicePath, present});
}

// Returns a copy made under the lock, so the caller can examine it while further calls are
// recorded.
std::vector<InstallParamsWrite> InstallParamsWrites() {
  SetupState& state = Setup();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.installParamsWrites;
}

std::vector<ClassDevsCall> ClassDevsCalls() {
  SetupState& state = Setup();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.classDevsCalls;
}

}  // namespace winsim::setupapi

using namespace winsim::detail;
using namespace winsim::detail::setupapi;

extern "C" {

HDEVINFO WINAPI SetupDiGetClassDevsW(const GUID* ClassGuid, PCWSTR Enumerator, HWND, DWORD Flags) {
  // The two nulls stand for no existing set and no machine name, so the refusal of those in
  // GetClassDevs cannot apply to this call.
  return GetClassDevs("SetupDiGetClassDevsW", ClassGuid, Enumerator, Flags, nullptr, nullptr);
}

HDEVINFO WINAPI SetupDiGetClassDevsExW(const GUID* ClassGuid, PCWSTR Enumerator, HWND, DWORD Flags,
                                       HDEVINFO DeviceInfoSet, PCWSTR MachineName, PVOID) {
  return GetClassDevs("SetupDiGetClassDevsExW", ClassGuid, Enumerator, Flags, DeviceInfoSet, MachineName);
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
  SetupState& state = Setup();
  {
    std::lock_guard<std::mutex> guard(state.lock);
    // An unknown handle leaves here, before Release, so a second destroy of one set does not lower
    // the count twice.
    if (!FindSet(state, DeviceInfoSet, "SetupDiDestroyDeviceInfoList")) return FALSE;
    auto value = reinterpret_cast<uintptr_t>(DeviceInfoSet);
    // Driver lists still built on its elements stay counted: their owner leaked them.
    state.sets.erase(value);
    // Remembering the value lets FindSet tell a later use of this handle from a made-up one.
    state.destroyed.insert(value);
  }
  Release(winsim::resource::kDeviceInfoSet);
  // Enter is asked only after the set is gone: a planned failure changes what the caller is told,
  // but the handle is closed and the count lowered all the same.
  if (auto e = Enter("SetupDiDestroyDeviceInfoList")) return FailWith(*e);
  return Succeed();
}

BOOL WINAPI SetupDiGetDeviceInfoListDetailW(HDEVINFO DeviceInfoSet,
                                            PSP_DEVINFO_LIST_DETAIL_DATA_W DeviceInfoSetDetailData) {
  if (auto e = Enter("SetupDiGetDeviceInfoListDetailW")) return FailWith(*e);
  SetupState& state = Setup();
  std::lock_guard<std::mutex> guard(state.lock);
  DeviceSet* set = FindSet(state, DeviceInfoSet, "SetupDiGetDeviceInfoListDetailW");
  if (!set) return FALSE;
  if (DeviceInfoSetDetailData == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
  // The caller must fill in cbSize beforehand; nothing is written to a structure whose size does
  // not match.
  if (DeviceInfoSetDetailData->cbSize != sizeof(SP_DEVINFO_LIST_DETAIL_DATA_W)) {
    return FailWith(ERROR_INVALID_USER_BUFFER);
  }
  // All zero for a set built with DIGCF_ALLCLASSES.
  DeviceInfoSetDetailData->ClassGuid = set->classGuid;
  // Sets are always local, since GetClassDevs refuses a machine name.
  DeviceInfoSetDetailData->RemoteMachineHandle = nullptr;
  DeviceInfoSetDetailData->RemoteMachineName[0] = L'\0';
  return Succeed();
}

}  // extern "C"
