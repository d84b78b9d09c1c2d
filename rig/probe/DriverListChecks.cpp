#include "DriverListChecks.h"

#include <windows.h>
#include <setupapi.h>

#include <vector>

#include "RadioSwitchDevice.h"
#include "ResourceHolders.h"

namespace rig {
namespace {

constexpr wchar_t kHardwareId[] = RADIO_SWITCH_HARDWARE_ID;

bool HasHardwareId(HDEVINFO set, SP_DEVINFO_DATA &device) {
  // The call is told of two characters fewer than the zeroed buffer has, so the list ends in two
  // nulls even if the stored value lacks them.
  std::vector<wchar_t> ids(4096, L'\0');
  if (!SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_HARDWAREID, nullptr, reinterpret_cast<BYTE *>(ids.data()),
                                         static_cast<DWORD>((ids.size() - 2) * sizeof(wchar_t)), nullptr))
    return false;
  // The IDs follow one another, each with its own null, and an empty one ends the list: for "A",
  // "BC" the steps are 2 and 3 characters.
  for (const wchar_t *id = ids.data(); *id != L'\0'; id += wcslen(id) + 1) {
    if (CompareStringOrdinal(id, -1, kHardwareId, -1, TRUE) == CSTR_EQUAL) return true;
  }
  return false;
}

// Lists the INF paths of the device's compatible drivers the way the
// uninstaller reads them: into a detail record of the declared size only.
std::vector<std::wstring> CompatibleDriverInfs(ProbeReport &report, HDEVINFO set, SP_DEVINFO_DATA &device) {
  std::vector<std::wstring> infs;
  SP_DEVINSTALL_PARAMS_W params{};
  params.cbSize = sizeof(params);
  if (!SetupDiGetDeviceInstallParamsW(set, &device, &params)) {
    report.Expect(false, L"install parameters", L"error " + std::to_wstring(GetLastError()));
    return infs;
  }
  // Lets drivers that their INF excludes from selection appear too. It has to be set before the
  // list is built, as building reads these parameters.
  params.FlagsEx |= DI_FLAGSEX_ALLOWEXCLUDEDDRVS;
  SetupDiSetDeviceInstallParamsW(set, &device, &params);
  if (!SetupDiBuildDriverInfoList(set, &device, SPDIT_COMPATDRIVER)) {
    report.Expect(false, L"driver list", L"error " + std::to_wstring(GetLastError()));
    return infs;
  }
  SP_DRVINFO_DATA_V2_W driver{};
  driver.cbSize = sizeof(driver);
  for (DWORD index = 0; SetupDiEnumDriverInfoW(set, &device, SPDIT_COMPATDRIVER, index, &driver); ++index) {
    SP_DRVINFO_DETAIL_DATA_W detail{};
    detail.cbSize = sizeof(detail);
    // The record has room for hardly any of the trailing hardware IDs, so
    // ERROR_INSUFFICIENT_BUFFER is expected; the fixed fields, InfFileName among them, are filled
    // in even then.
    BOOL ok = SetupDiGetDriverInfoDetailW(set, &device, &driver, &detail, sizeof(detail), nullptr);
    DWORD error = ok ? 0 : GetLastError();
    if (ok || error == ERROR_INSUFFICIENT_BUFFER)
      infs.push_back(std::wstring(detail.InfFileName) + L" (detail call: error " + std::to_wstring(error) + L")");
    else
      report.Expect(false, L"driver detail", L"error " + std::to_wstring(error));
  }
  SetupDiDestroyDriverInfoList(set, &device, SPDIT_COMPATDRIVER);
  return infs;
}

}  // namespace

void CheckDriverList(ProbeReport &report) {
  DeviceInfoSet set(
      SetupDiGetClassDevsExW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT, nullptr, nullptr, nullptr));
  if (!set.valid()) {
    report.Expect(false, L"present devices", L"error " + std::to_wstring(GetLastError()));
    return;
  }
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof(device);
  unsigned matching = 0;
  for (DWORD index = 0; SetupDiEnumDeviceInfo(set.get(), index, &device); ++index) {
    if (!HasHardwareId(set.get(), device)) continue;
    ++matching;
    std::wstring listed;
    for (const std::wstring &inf : CompatibleDriverInfs(report, set.get(), device))
      listed += (listed.empty() ? L"" : L", ") + inf;
    report.Expect(!listed.empty(), L"compatible driver of a present " RADIO_SWITCH_HARDWARE_ID L" device",
                  listed.empty() ? L"none listed" : listed);
  }
  report.Expect(matching > 0, L"present devices with " RADIO_SWITCH_HARDWARE_ID, std::to_wstring(matching));
}

}  // namespace rig
