// Test control of the simulated SetupAPI: a device tree (present and non-present
// devices with raw property bytes, install parameters and compatible drivers) and device
// interfaces by class GUID. Every device information set and every built driver list is
// a live resource; a driver list left built when its set is destroyed stays counted.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <setupapi.h>

namespace winsim::resource {
inline constexpr const char* kDeviceInfoSet = "device-info-set";
inline constexpr const char* kDriverList = "driver-list";
}  // namespace winsim::resource

namespace winsim::setupapi {

// A stored device property exactly as SetupDiGetDeviceRegistryPropertyW hands it out:
// the value type and its bytes, which need not be terminated or even a whole number of
// WCHARs.
struct Property {
  DWORD type;
  std::vector<BYTE> bytes;
};
// REG_MULTI_SZ bytes of the strings, each ended by a null, and the closing null.
Property MultiSz(const std::vector<std::wstring>& strings);

struct Driver {
  explicit Driver(std::wstring inf = L"", std::wstring text = L"", std::vector<std::wstring> ids = {},
                  bool isExcluded = false, DWORD error = 0)
      : infPath(std::move(inf)),
        description(std::move(text)),
        hardwareIds(std::move(ids)),
        excluded(isExcluded),
        detailError(error) {}
  std::wstring infPath;  // InfFileName of the detail record
  std::wstring description;
  // The detail record's hardware-ID list. When it does not fit the caller's buffer the
  // detail call fills the fixed part (InfFileName included) and fails with
  // ERROR_INSUFFICIENT_BUFFER, as Windows does; an empty list fits any buffer.
  std::vector<std::wstring> hardwareIds;
  // Listed only when DI_FLAGSEX_ALLOWEXCLUDEDDRVS is set when the list is built.
  bool excluded;
  // Nonzero: the detail call fails with this error and fills nothing.
  DWORD detailError;
};

struct Device {
  explicit Device(std::wstring id = L"", GUID cls = {}) : instanceId(std::move(id)), classGuid(cls) {}
  std::wstring instanceId;  // for example L"ROOT\\RADIOSWITCH\\0000"
  GUID classGuid;
  bool present = true;
  std::optional<Property> hardwareIds;    // SPDRP_HARDWAREID; absent: ERROR_INVALID_DATA
  std::optional<Property> compatibleIds;  // SPDRP_COMPATIBLEIDS; absent: ERROR_INVALID_DATA
  DWORD installFlags = 0;
  DWORD installFlagsEx = 0;
  std::vector<Driver> drivers;  // the compatible-driver list, in list order
};

// Adds a device (enumerated in the order added) and returns its DevInst.
DWORD AddDevice(const Device& device);

// Adds a device interface of the class; a set asks for present ones with DIGCF_PRESENT.
// Interfaces of one class are enumerated in the order added.
void AddInterface(const GUID& interfaceClass, const std::wstring& devicePath, bool present = true);

// Every successful SetupDiSetDeviceInstallParamsW, in order.
struct InstallParamsWrite {
  std::wstring instanceId;
  DWORD flags;
  DWORD flagsEx;
};
std::vector<InstallParamsWrite> InstallParamsWrites();

// The arguments of every SetupDiGetClassDevsW/ExW call, in order.
struct ClassDevsCall {
  std::optional<GUID> classGuid;
  DWORD flags;
};
std::vector<ClassDevsCall> ClassDevsCalls();

}  // namespace winsim::setupapi
