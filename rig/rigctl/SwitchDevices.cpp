/*
 * Creates radio switch devices under the root enumerator and lists them and their interfaces,
 * through SetupAPI and, for the link state, directly through the registry. Adding a device goes in
 * a fixed order: create it in an empty set, give it the hardware ID, register it, then create the
 * interface and mark it linked. The interface path that results is the key to everything later,
 * since the registry key with the Linked value is derived from it both for writing and for
 * reading. Each listing builds a new device set, so it shows the state at the time of the call.
 */
#include "SwitchDevices.h"

#include <initguid.h>
#include <devguid.h>
#include <cfgmgr32.h>
#include <setupapi.h>

#include "RadioSwitchDevice.h"
#include "../common/RigFailure.h"
#include "../common/RigRegistry.h"
#include "../common/WlanAdapterStore.h"
#include "ResourceHolders.h"

#include <cstddef>

namespace rig {
namespace {

constexpr const wchar_t kUserPathPrefix[] = L"\\\\?\\";

// SetupAPI keeps an interface under DeviceClasses\{class}\##?#<path after \\?\>,
// and Wine counts it present when its "#\Control" subkey holds Linked = 1.
std::wstring InterfaceControlKeyPath(const std::wstring &path) {
  // The four characters of the prefix are cut off and replaced by ##?#. For example
  // \\?\root#radioswitch#0000#{...} becomes ##?#root#radioswitch#0000#{...} below the class key. A
  // path without the prefix would give a key that belongs to no interface, so it is refused.
  const std::wstring prefix = kUserPathPrefix;
  if (path.compare(0, prefix.size(), prefix) != 0) Fail(L"interface path " + path + L" does not begin with \\\\?\\");
  return L"System\\CurrentControlSet\\Control\\DeviceClasses\\" + GuidToString(GUID_DEVINTERFACE_RADIO_SWITCH) +
         L"\\##?#" + path.substr(prefix.size()) + L"\\#\\Control";
}

std::wstring InterfacePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA &data) {
  DWORD required = 0;
  // This call has no buffer and is expected to fail; it only reports the size needed. Its result
  // is therefore not checked, but the size is.
  SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr);
  if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
    Fail(L"SetupDiGetDeviceInterfaceDetailW (size)", GetLastError());
  std::vector<std::byte> buffer(required);
  auto *detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W *>(buffer.data());
  // SetupAPI wants the size of the fixed structure here, not that of the buffer, which also holds
  // the path behind it.
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
  Check(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr) != FALSE,
        L"SetupDiGetDeviceInterfaceDetailW");
  return detail->DevicePath;
}

std::wstring DeviceInstanceId(HDEVINFO set, SP_DEVINFO_DATA &device) {
  wchar_t id[MAX_DEVICE_ID_LEN];
  Check(SetupDiGetDeviceInstanceIdW(set, &device, id, MAX_DEVICE_ID_LEN, nullptr) != FALSE,
        L"SetupDiGetDeviceInstanceIdW");
  return id;
}

std::wstring HardwareIds(HDEVINFO set, SP_DEVINFO_DATA &device) {
  // The buffer is zeroed and its last two characters are not offered to SetupAPI, so the loop
  // below meets an end of list even when the stored data has none. That leaves 4094 characters for
  // the IDs.
  std::vector<wchar_t> buffer(4096, L'\0');
  DWORD type = 0;
  // A device without hardware IDs, or with more than fit, is listed with an empty string and does
  // not stop the listing.
  if (!SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_HARDWAREID, &type, reinterpret_cast<BYTE *>(buffer.data()),
                                         static_cast<DWORD>((buffer.size() - 2) * sizeof(wchar_t)), nullptr))
    return L"";
  std::wstring ids;
  // Each ID ends in a null and an empty one ends the list: A, null, B, null, null becomes "A,B".
  for (const wchar_t *id = buffer.data(); *id != L'\0'; id += wcslen(id) + 1)
    ids += (ids.empty() ? L"" : L",") + std::wstring(id);
  return ids;
}

}  // namespace

std::wstring AddSwitchDevice(const std::wstring &hardwareId, bool withInterface) {
  DeviceInfoSet set(SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_SYSTEM, nullptr));
  Check(set.valid(), L"SetupDiCreateDeviceInfoList");
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof(device);
  // DICD_GENERATE_ID takes the name as a base and adds a free instance number, so repeated calls
  // make further devices and do not collide.
  Check(SetupDiCreateDeviceInfoW(set.get(), kRootDeviceName, &GUID_DEVCLASS_SYSTEM, L"Radio switch (rig)", nullptr,
                                 DICD_GENERATE_ID, &device) != FALSE,
        L"SetupDiCreateDeviceInfoW");
  // A multi-string: the ID, then the empty string that ends the list.
  std::wstring ids = hardwareId + L'\0' + L'\0';
  // The size counts bytes and includes both nulls: ACPI\ULVOABC6 has 13 characters, so 15
  // characters or 30 bytes are written.
  Check(SetupDiSetDeviceRegistryPropertyW(set.get(), &device, SPDRP_HARDWAREID,
                                          reinterpret_cast<const BYTE *>(ids.data()),
                                          static_cast<DWORD>(ids.size() * sizeof(wchar_t))) != FALSE,
        L"SetupDiSetDeviceRegistryPropertyW(SPDRP_HARDWAREID)");
  // Until it is registered the device exists only as long as the set does. Registering comes after
  // the hardware ID, so a device that stays has one.
  Check(SetupDiRegisterDeviceInfo(set.get(), &device, 0, nullptr, nullptr, nullptr) != FALSE,
        L"SetupDiRegisterDeviceInfo");
  if (!withInterface) return DeviceInstanceId(set.get(), device);

  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof(data);
  Check(SetupDiCreateDeviceInterfaceW(set.get(), &device, &GUID_DEVINTERFACE_RADIO_SWITCH, nullptr, 0, &data) != FALSE,
        L"SetupDiCreateDeviceInterfaceW");
  std::wstring path = InterfacePath(set.get(), data);
  SetInterfaceLinked(path, true);
  return path;
}

std::vector<SwitchDevice> ListSwitchDevices() {
  // Covers all setup classes, because the devices are picked by instance ID below.
  DeviceInfoSet set(SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT));
  Check(set.valid(), L"SetupDiGetClassDevsW(DIGCF_ALLCLASSES)");
  // The closing backslash keeps out devices whose name merely begins the same, such as
  // ROOT\RADIOSWITCH2\0000. The comparison ignores case.
  const std::wstring prefix = std::wstring(L"ROOT\\") + kRootDeviceName + L"\\";
  std::vector<SwitchDevice> devices;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof(device);
  for (DWORD index = 0; SetupDiEnumDeviceInfo(set.get(), index, &device); ++index) {
    std::wstring id = DeviceInstanceId(set.get(), device);
    if (CompareStringOrdinal(id.c_str(), static_cast<int>(prefix.size()), prefix.c_str(),
                             static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL)
      devices.push_back({id, HardwareIds(set.get(), device)});
  }
  return devices;
}

std::vector<SwitchInterface> ListSwitchInterfaces() {
  // DIGCF_PRESENT is left out on purpose of the listing: with it, interfaces that are not linked
  // would be missing from the result.
  DeviceInfoSet set(SetupDiGetClassDevsW(&GUID_DEVINTERFACE_RADIO_SWITCH, nullptr, nullptr, DIGCF_DEVICEINTERFACE));
  Check(set.valid(), L"SetupDiGetClassDevsW(GUID_DEVINTERFACE_RADIO_SWITCH)");
  std::vector<SwitchInterface> interfaces;
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof(data);
  for (DWORD index = 0; SetupDiEnumDeviceInterfaces(set.get(), nullptr, &GUID_DEVINTERFACE_RADIO_SWITCH, index, &data);
       ++index) {
    SwitchInterface entry{InterfacePath(set.get(), data), false};
    RegistryKey control;
    // A missing Control key or Linked value leaves the interface listed as not linked, as does a
    // number other than 1.
    DWORD linked = 0;
    if (OpenMachineKey(InterfaceControlKeyPath(entry.path).c_str(), KEY_QUERY_VALUE, false, control) == ERROR_SUCCESS &&
        ReadDword(control.get(), L"Linked", linked) == ERROR_SUCCESS)
      entry.linked = linked == 1;
    interfaces.push_back(entry);
  }
  return interfaces;
}

// Unlinking writes 0 and keeps the key, so the interface stays registered and can be linked again
// with the same path.
void SetInterfaceLinked(const std::wstring &path, bool linked) {
  RegistryKey control;
  CheckStatus(OpenMachineKey(InterfaceControlKeyPath(path).c_str(), KEY_SET_VALUE, true, control),
              L"opening the Control key of " + path);
  CheckStatus(WriteDword(control.get(), L"Linked", linked ? 1 : 0), L"writing Linked for " + path);
}

}  // namespace rig
