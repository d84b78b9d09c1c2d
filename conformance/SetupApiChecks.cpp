// SetupAPI as the service and the uninstaller use it: interface sets with and without
// DIGCF_PRESENT, the interface detail's sizes, device sets of present devices, device
// properties read into short buffers, multi-string properties, and compatible-driver
// lists whose fixed-size detail record fails with 122 but names the INF.
#include <windows.h>
#include <setupapi.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "Check.h"
#include "Checks.h"
#include "Fixture.h"
#include "RadioSwitchDevice.h"

namespace conformance {
namespace {

// Only A to Z are folded, by hand, so the result does not depend on the locale; other characters
// must match exactly. An empty end matches every text.
bool EndsWithIgnoringCase(const std::wstring& text, const std::wstring& end) {
  // This must come before the loop: text.size() - end.size() is unsigned and would wrap to a huge
  // index if the text were the shorter one.
  if (text.size() < end.size()) return false;
  for (size_t i = 0; i < end.size(); ++i) {
    WCHAR a = text[text.size() - end.size() + i];
    WCHAR b = end[i];
    if (a >= L'A' && a <= L'Z') a = static_cast<WCHAR>(a - L'A' + L'a');
    if (b >= L'A' && b <= L'Z') b = static_cast<WCHAR>(b - L'A' + L'a');
    if (a != b) return false;
  }
  return true;
}

// Walks one interface set to its end and returns the device paths in enumeration order, which the
// caller relies on when it compares the first and second entries. The paths are copied into
// strings, so they outlive the set.
std::vector<std::wstring> InterfacePaths(DWORD flags) {
  std::vector<std::wstring> paths;
  HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_RADIO_SWITCH, nullptr, nullptr, flags);
  CHECK(set != INVALID_HANDLE_VALUE, "SetupDiGetClassDevsW(0x%lx): %lu", static_cast<unsigned long>(flags),
        static_cast<unsigned long>(GetLastError()));
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    // The last error is set to a value that no check expects, so that a code left over from an
    // earlier call cannot pass for the one this call should set. The other checks do the same.
    SetLastError(0xdeadbeef);
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_RADIO_SWITCH, index, &data)) {
      // The enumeration has no count to ask for, so it ends at the first failure. The error code
      // tells a normal end from a real failure.
      CHECK_LAST_ERROR(ERROR_NO_MORE_ITEMS);
      break;
    }
    CHECK(data.InterfaceClassGuid == GUID_DEVINTERFACE_RADIO_SWITCH, "interface class");
    DWORD required = 0;
    // This call is meant to fail; only the size it reports is wanted. If it reports none, required
    // stays 0 and the buffer below still gets the size of the fixed record, so that writing cbSize
    // stays inside it.
    SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr);
    std::vector<BYTE> buffer(
        required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) ? sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) : required);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    // cbSize names the fixed record, not the buffer. The buffer's real size goes in as a separate
    // argument.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    CHECK(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr), "detail: %lu",
          static_cast<unsigned long>(GetLastError()));
    paths.emplace_back(detail->DevicePath);
  }
  SetupDiDestroyDeviceInfoList(set);
  return paths;
}

// Expects two registered interfaces, of which only the one numbered 0000 is present. Dropping
// DIGCF_PRESENT must add 0001 after it and leave the first entry unchanged.
void InterfaceSetsWithAndWithoutPresent() {
  std::vector<std::wstring> present = InterfacePaths(DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  std::vector<std::wstring> all = InterfacePaths(DIGCF_DEVICEINTERFACE);
  CHECK(present.size() == 1, "present interfaces: %lu", static_cast<unsigned long>(present.size()));
  CHECK(all.size() == 2, "all interfaces: %lu", static_cast<unsigned long>(all.size()));
  // The counts are tested again because the lines below index both vectors.
  if (present.size() == 1 && all.size() == 2) {
    // Only the end of the path is compared, and without case, so neither the prefix nor the
    // spelling of the GUID's hex digits matters.
    CHECK(EndsWithIgnoringCase(present[0], L"#radioswitch#0000#{248801f3-19f5-472c-a8ae-36085db2c0a5}"), "present: %s",
          Printable(present[0]).c_str());
    CHECK(all[0] == present[0], "first of all: %s", Printable(all[0]).c_str());
    CHECK(EndsWithIgnoringCase(all[1], L"#radioswitch#0001#{248801f3-19f5-472c-a8ae-36085db2c0a5}"),
          "second of all: %s", Printable(all[1]).c_str());
  }
  // The class alone, with neither flag for interfaces, lists devices of a setup class:
  // none has the interface class's GUID.
  HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_RADIO_SWITCH, nullptr, nullptr, DIGCF_PRESENT);
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  SetLastError(0xdeadbeef);
  // Index 0 already has to report the end, which shows that the set itself is valid but empty.
  CHECK(!SetupDiEnumDeviceInfo(set, 0, &device), "no device of that setup class");
  CHECK_LAST_ERROR(ERROR_NO_MORE_ITEMS);
  SetupDiDestroyDeviceInfoList(set);
}

// Takes one present interface through the size query, a wrong cbSize, a buffer that is too small,
// a size without a buffer and finally the exact size. All calls share the same set and interface
// data, so only the argument under test changes.
void InterfaceDetailSizes() {
  HDEVINFO set =
      SetupDiGetClassDevsW(&GUID_DEVINTERFACE_RADIO_SWITCH, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  CHECK(SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_RADIO_SWITCH, 0, &data), "enumeration");
  // Compared for equality rather than masked, so any further flag on the interface fails the check
  // too.
  CHECK(data.Flags == SPINT_ACTIVE, "flags of a present interface: %lu", static_cast<unsigned long>(data.Flags));

  // Filled with a value that cannot be the answer, so that the comparison below proves the call
  // wrote it even though it failed.
  DWORD required = 0xdeadbeef;
  SetLastError(0xdeadbeef);
  CHECK(!SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr), "size query fails");
  CHECK_LAST_ERROR(ERROR_INSUFFICIENT_BUFFER);
  const std::wstring path = L"\\\\?\\root#radioswitch#0000#{248801f3-19f5-472c-a8ae-36085db2c0a5}";
  // The size is the offset of DevicePath plus the path and its null. Here the path has 64
  // characters and the offset is 4, so 4 + (64 + 1) * 2 = 134 bytes. Using sizeof instead of
  // offsetof would count the declared first character, and any padding, as well.
  DWORD expected =
      static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + (path.size() + 1) * sizeof(WCHAR));
  CHECK(required == expected, "required %lu, expected %lu", static_cast<unsigned long>(required),
        static_cast<unsigned long>(expected));

  // The 16 bytes beyond the needed size are guard bytes. With 134 bytes needed, buffer[134] is the
  // first of them and must still hold 0xcc at the end.
  std::vector<BYTE> buffer(required + 16, 0xcc);
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
  // The size member must be that of the fixed part; the whole size is refused.
  detail->cbSize = required;
  SetLastError(0xdeadbeef);
  CHECK(!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr), "cbSize of the whole");
  CHECK_LAST_ERROR(ERROR_INVALID_USER_BUFFER);
  // A buffer of the fixed part only: too small, and the size needed is reported again.
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
  // Reset, because the first query already left the right size here and would hide a call that
  // reports nothing.
  required = 0xdeadbeef;
  SetLastError(0xdeadbeef);
  CHECK(!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W), &required,
                                          nullptr),
        "fixed part only");
  CHECK_LAST_ERROR(ERROR_INSUFFICIENT_BUFFER);
  CHECK(required == expected, "required again %lu", static_cast<unsigned long>(required));
  // A size query with a buffer size but no buffer is a bad user buffer.
  SetLastError(0xdeadbeef);
  // The valid size query passes null together with 0; a null buffer with any other size is a
  // different error from a buffer that is too small.
  CHECK(!SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 100, &required, nullptr), "size without buffer");
  CHECK_LAST_ERROR(ERROR_INVALID_USER_BUFFER);
  SetLastError(0xdeadbeef);
  // Passes the exact size and not that of the vector, so the call must succeed without knowing
  // about the guard bytes.
  CHECK(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, expected, nullptr, nullptr), "exact size: %lu",
        static_cast<unsigned long>(GetLastError()));
  CHECK(EndsWithIgnoringCase(detail->DevicePath, path.substr(4)), "path %s", Printable(detail->DevicePath).c_str());
  CHECK(buffer[expected] == 0xcc, "nothing written past the size");
  SetupDiDestroyDeviceInfoList(set);
}

// The rig's devices in a set of every present device, by enumeration index.
std::vector<DWORD> SwitchDevices(HDEVINFO set) {
  // Holds enumeration indexes, not device records, so the result is useful only with the set it
  // was taken from.
  std::vector<DWORD> found;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  // Any failure ends the loop, not just the end of the list, so a set that cannot be enumerated
  // yields an empty result.
  for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
    WCHAR ids[512];
    DWORD type = 0;
    // Offers 1024 - 4 = 1020 bytes of the array, which keeps the last two characters free for the
    // terminators written below. A device without hardware IDs, or with a longer value, is
    // skipped.
    if (!SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_HARDWAREID, &type, reinterpret_cast<BYTE*>(ids),
                                           sizeof ids - 2 * sizeof(WCHAR), nullptr)) {
      continue;
    }
    ids[510] = ids[511] = L'\0';
    // The string constructor stops at the first null, so only the first ID of the multi-string is
    // compared, and with case.
    if (std::wstring(ids) == fixture::kSwitchHardwareId) found.push_back(index);
  }
  return found;
}

// Two devices must carry the switch's ID here, although the interface check expects just one
// present interface: a present device need not have an active interface.
void PresentDevicesOfAllClasses() {
  HDEVINFO set =
      SetupDiGetClassDevsExW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT, nullptr, nullptr, nullptr);
  CHECK(set != INVALID_HANDLE_VALUE, "SetupDiGetClassDevsExW: %lu", static_cast<unsigned long>(GetLastError()));
  SP_DEVINFO_LIST_DETAIL_DATA_W detail{};
  detail.cbSize = sizeof detail;
  CHECK(SetupDiGetDeviceInfoListDetailW(set, &detail), "list detail: %lu", static_cast<unsigned long>(GetLastError()));
  // The set was opened with a null machine name, so neither a remote handle nor a name may appear.
  CHECK(detail.RemoteMachineHandle == nullptr && detail.RemoteMachineName[0] == L'\0', "local machine");
  CHECK(SwitchDevices(set).size() == 2, "devices with the switch's ID: %lu",
        static_cast<unsigned long>(SwitchDevices(set).size()));
  SP_DEVINFO_DATA device{};
  // One byte short of the real size. Index 0 is known to exist from the count above, so only the
  // size can be the reason for the failure.
  device.cbSize = sizeof device - 1;
  SetLastError(0xdeadbeef);
  CHECK(!SetupDiEnumDeviceInfo(set, 0, &device), "wrong cbSize");
  CHECK_LAST_ERROR(ERROR_INVALID_USER_BUFFER);
  device.cbSize = sizeof device;
  SetLastError(0xdeadbeef);
  CHECK(!SetupDiEnumDeviceInfo(set, 100000, &device), "past the end");
  CHECK_LAST_ERROR(ERROR_NO_MORE_ITEMS);
  SetupDiDestroyDeviceInfoList(set);

  SetLastError(0xdeadbeef);
  // A null class is accepted only together with DIGCF_ALLCLASSES. The call returns no set, so
  // there is nothing to destroy afterwards.
  set = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT);
  CHECK(set == INVALID_HANDLE_VALUE, "no class and not all classes");
  CHECK_LAST_ERROR(ERROR_INVALID_PARAMETER);
}

// A set of every present device, and the first of the rig's devices in it.
#define OPEN_FIRST_SWITCH_DEVICE(device) OpenFirstSwitchDevice(__LINE__, (device))
// The caller owns the returned set and must destroy it; the device record is only meaningful while
// that set is open. The macro passes its own line so that a failure is reported where the check
// was written and not in here.
HDEVINFO OpenFirstSwitchDevice(int line, SP_DEVINFO_DATA& device) {
  HDEVINFO set =
      SetupDiGetClassDevsExW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT, nullptr, nullptr, nullptr);
  std::vector<DWORD> devices = SwitchDevices(set);
  device = SP_DEVINFO_DATA{};
  device.cbSize = sizeof device;
  // With no matching device the enumeration is not reached, and the record stays zero apart from
  // cbSize.
  CHECK_AT(line, !devices.empty() && SetupDiEnumDeviceInfo(set, devices.empty() ? 0 : devices[0], &device),
           "the device");
  return set;
}

void PropertiesIntoShortBuffers() {
  SP_DEVINFO_DATA device;
  HDEVINFO set = OPEN_FIRST_SWITCH_DEVICE(device);
  // The value is one ID, its null and the null that ends the list. An ID of 10 characters would
  // need (10 + 2) * 2 = 24 bytes.
  const DWORD needed = static_cast<DWORD>((wcslen(fixture::kSwitchHardwareId) + 2) * sizeof(WCHAR));

  DWORD type = 0xdeadbeef;
  DWORD required = 0xdeadbeef;
  SetLastError(0xdeadbeef);
  CHECK(!SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_HARDWAREID, &type, nullptr, 0, &required), "size query");
  CHECK_LAST_ERROR(ERROR_INSUFFICIENT_BUFFER);
  // The type is reported along with the size even though the call fails, so a caller can learn
  // both from one query.
  CHECK(required == needed && type == REG_MULTI_SZ, "required %lu (expected %lu), type %lu",
        static_cast<unsigned long>(required), static_cast<unsigned long>(needed), static_cast<unsigned long>(type));

  // Room for three characters, so the value cannot fit, yet the full size must still be reported.
  // This call also leaves out the optional type.
  BYTE small[6];
  std::memset(small, 0xcc, sizeof small);
  required = 0xdeadbeef;
  SetLastError(0xdeadbeef);
  CHECK(!SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_HARDWAREID, nullptr, small, sizeof small, &required),
        "6 bytes");
  CHECK_LAST_ERROR(ERROR_INSUFFICIENT_BUFFER);
  CHECK(required == needed, "required %lu", static_cast<unsigned long>(required));

  // Exactly the size needed: the multi-string with both of its nulls.
  std::vector<BYTE> exact(needed + sizeof(WCHAR), 0xcc);
  SetLastError(0xdeadbeef);
  // Passes needed and not the vector's size, which is one character larger to serve as a guard.
  CHECK(SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_HARDWAREID, &type, exact.data(), needed, &required),
        "exact size: %lu", static_cast<unsigned long>(GetLastError()));
  // Built with an explicit length to keep the embedded nulls; built from the pointer alone it
  // would end at the first one.
  std::wstring value(reinterpret_cast<const WCHAR*>(exact.data()), needed / sizeof(WCHAR));
  // The nulls are appended as single characters, because a literal such as L"\0\0" would count as
  // an empty string.
  CHECK(value == std::wstring(fixture::kSwitchHardwareId) + L'\0' + L'\0', "multi-string %s", Printable(value).c_str());
  CHECK(exact[needed] == 0xcc, "nothing written past the value");

  // A property the device does not have.
  SetLastError(0xdeadbeef);
  required = 0xdeadbeef;
  CHECK(!SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_COMPATIBLEIDS, &type, exact.data(), needed, &required),
        "no compatible IDs");
  // A missing property has its own code, which lets a caller tell it from a buffer that is too
  // small.
  CHECK_LAST_ERROR(ERROR_INVALID_DATA);
  SetupDiDestroyDeviceInfoList(set);
}

// The steps depend on their order: the flag is set before the list is built, the list is built
// before it is enumerated, and the enumerated driver selects the detail record.
void CompatibleDriverListAndDetail() {
  SP_DEVINFO_DATA device;
  HDEVINFO set = OPEN_FIRST_SWITCH_DEVICE(device);

  SP_DEVINSTALL_PARAMS_W params{};
  params.cbSize = sizeof params;
  CHECK(SetupDiGetDeviceInstallParamsW(set, &device, &params), "install parameters: %lu",
        static_cast<unsigned long>(GetLastError()));
  // Added to the parameters just read, so the element's other settings are written back unchanged.
  // It has to be in place before the build, which consults it when choosing drivers.
  params.FlagsEx |= DI_FLAGSEX_ALLOWEXCLUDEDDRVS;
  CHECK(SetupDiSetDeviceInstallParamsW(set, &device, &params), "set install parameters: %lu",
        static_cast<unsigned long>(GetLastError()));
  // Read into a second record, since params holds the flag whether or not the element kept it.
  SP_DEVINSTALL_PARAMS_W back{};
  back.cbSize = sizeof back;
  CHECK(SetupDiGetDeviceInstallParamsW(set, &device, &back) && (back.FlagsEx & DI_FLAGSEX_ALLOWEXCLUDEDDRVS),
        "the flag stays on the element");

  SP_DRVINFO_DATA_V2_W driver{};
  driver.cbSize = sizeof driver;
  SetLastError(0xdeadbeef);
  // Without a list the enumeration looks just like an empty one, so a caller cannot tell a
  // forgotten build from a device without drivers.
  CHECK(!SetupDiEnumDriverInfoW(set, &device, SPDIT_COMPATDRIVER, 0, &driver), "no list built yet");
  CHECK_LAST_ERROR(ERROR_NO_MORE_ITEMS);

  CHECK(SetupDiBuildDriverInfoList(set, &device, SPDIT_COMPATDRIVER), "build: %lu",
        static_cast<unsigned long>(GetLastError()));
  CHECK(SetupDiEnumDriverInfoW(set, &device, SPDIT_COMPATDRIVER, 0, &driver), "driver 0: %lu",
        static_cast<unsigned long>(GetLastError()));
  CHECK(driver.DriverType == SPDIT_COMPATDRIVER, "driver type %lu", static_cast<unsigned long>(driver.DriverType));

  // The record of the declared size has room for one hardware-ID character only.
  SP_DRVINFO_DETAIL_DATA_W detail;
  // Zeroed so that InfFileName can only hold a name if the failing call below wrote it.
  std::memset(&detail, 0, sizeof detail);
  detail.cbSize = sizeof detail;
  DWORD required = 0xdeadbeef;
  SetLastError(0xdeadbeef);
  CHECK(!SetupDiGetDriverInfoDetailW(set, &device, &driver, &detail, sizeof detail, &required), "fixed-size detail");
  CHECK_LAST_ERROR(ERROR_INSUFFICIENT_BUFFER);
  // The added backslash makes the whole file name match and not just its tail, while the directory
  // in front is left open.
  CHECK(EndsWithIgnoringCase(detail.InfFileName, std::wstring(L"\\") + fixture::kInfName),
        "InfFileName filled all the same: %s", Printable(detail.InfFileName).c_str());
  // The second comparison is needed because 0xdeadbeef is itself larger than the record, so an
  // untouched value would pass the first.
  CHECK(required > sizeof detail && required != 0xdeadbeef, "required %lu", static_cast<unsigned long>(required));
  // The size the call asked for is enough.
  std::vector<BYTE> whole(required > sizeof detail ? required : sizeof detail);
  // The buffer is never smaller than the fixed record, even if the size reported above was wrong,
  // so the write to cbSize stays inside it.
  auto* full = reinterpret_cast<SP_DRVINFO_DETAIL_DATA_W*>(whole.data());
  full->cbSize = sizeof(SP_DRVINFO_DETAIL_DATA_W);
  SetLastError(0xdeadbeef);
  CHECK(SetupDiGetDriverInfoDetailW(set, &device, &driver, full, static_cast<DWORD>(whole.size()), nullptr),
        "detail of the size asked for: %lu", static_cast<unsigned long>(GetLastError()));
  // HardwareID is declared with one character, but the string runs on into the rest of the buffer.
  CHECK(std::wstring(full->HardwareID) == fixture::kSwitchHardwareId, "hardware ID %s",
        Printable(full->HardwareID).c_str());

  SetLastError(0xdeadbeef);
  CHECK(!SetupDiEnumDriverInfoW(set, &device, SPDIT_COMPATDRIVER, 1, &driver), "one driver only");
  CHECK_LAST_ERROR(ERROR_NO_MORE_ITEMS);
  // Known Wine difference. Windows documents that SetupDiDestroyDriverInfoList destroys
  // the element's driver list and returns TRUE (also when no list was built); Wine 8's is
  // a stub that keeps the list and returns FALSE. winsim follows Windows, because its
  // count of built lists is how the host tests prove that every list is destroyed.
  TODO_WINE {
    SetLastError(0xdeadbeef);
    CHECK(SetupDiDestroyDriverInfoList(set, &device, SPDIT_COMPATDRIVER), "destroy: %lu",
          static_cast<unsigned long>(GetLastError()));
    SetLastError(0xdeadbeef);
    CHECK(!SetupDiEnumDriverInfoW(set, &device, SPDIT_COMPATDRIVER, 0, &driver), "list gone");
    CHECK_LAST_ERROR(ERROR_NO_MORE_ITEMS);
    CHECK(SetupDiDestroyDriverInfoList(set, &device, SPDIT_COMPATDRIVER), "destroying no list succeeds");
  }
  // Comes last because the device element and its driver list belong to the set.
  CHECK(SetupDiDestroyDeviceInfoList(set), "destroy the set");
}

}  // namespace

// Each check opens and destroys its own sets, so none relies on what an earlier one left behind.
void SetupApiChecks() {
  Run("setupapi: interface sets", InterfaceSetsWithAndWithoutPresent);
  Run("setupapi: interface detail sizes", InterfaceDetailSizes);
  Run("setupapi: present devices of all classes", PresentDevicesOfAllClasses);
  Run("setupapi: properties into short buffers", PropertiesIntoShortBuffers);
  Run("setupapi: compatible drivers", CompatibleDriverListAndDetail);
}

}  // namespace conformance
