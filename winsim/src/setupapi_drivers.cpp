// SetupAPI compatible-driver lists of a device element: built (excluded drivers only
// with DI_FLAGSEX_ALLOWEXCLUDEDDRVS), enumerated, detailed and destroyed. Each built
// list is a live resource until SetupDiDestroyDriverInfoList.
#include <cstddef>
#include <cstring>
#include <cwchar>

#include "setupapi_state.h"

using namespace winsim::detail;
using namespace winsim::detail::setupapi;

namespace {

// Copies at most count - 1 characters and always terminates.
void CopyText(WCHAR* dest, size_t count, const std::wstring& text) {
  // With count 5, "abcd" is kept whole and "abcdef" is cut to "abcd", the terminator going to
  // index 4 both times. The count must be at least 1, because count - 1 would wrap at 0.
  size_t kept = text.size() < count ? text.size() : count - 1;
  std::wmemcpy(dest, text.c_str(), kept);
  dest[kept] = L'\0';
}

// The hardware-ID list as it stands in the detail record: each ID ended by a null, then
// the closing null (two nulls for an empty list).
std::wstring HardwareIdList(const std::vector<std::wstring>& ids) {
  // The IDs "A" and "B" give five characters: A, null, B, null, null. The nulls are part of the
  // string, so its size() counts them and callers must copy by length.
  std::wstring list;
  for (const std::wstring& id : ids) {
    list += id;
    list += L'\0';
  }
  list += L'\0';
  if (ids.empty()) list += L'\0';
  return list;
}

}  // namespace

extern "C" {

BOOL WINAPI SetupDiBuildDriverInfoList(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD DriverType) {
  if (auto e = Enter("SetupDiBuildDriverInfoList")) return FailWith(*e);
  SetupState& state = Setup();
  {
    std::lock_guard<std::mutex> guard(state.lock);
    Element* element = FindSetElement(state, DeviceInfoSet, DeviceInfoData, "SetupDiBuildDriverInfoList");
    if (!element) return FALSE;
    // Only the device's compatible drivers are simulated.
    if (DriverType != SPDIT_COMPATDRIVER) return FailWith(ERROR_INVALID_PARAMETER);
    // A second build keeps the existing list and acquires nothing, so one destroy balances any
    // number of builds. Flags changed in the meantime take effect only after a destroy and a new
    // build.
    if (element->driverListBuilt) return Succeed();
    const auto& drivers = state.devices[element->device].drivers;
    element->driverList.clear();
    for (size_t i = 0; i < drivers.size(); ++i) {
      // The list holds indexes into the device's drivers, not copies. With three drivers of which
      // the second is excluded it becomes 0, 2, or 0, 1, 2 when the flag allows excluded drivers.
      if (drivers[i].excluded && !(element->flagsEx & DI_FLAGSEX_ALLOWEXCLUDEDDRVS)) continue;
      element->driverList.push_back(i);
    }
    element->driverListBuilt = true;
  }
  // Reached only when a list was really built, and after the inner block has released the state
  // lock.
  Acquire(winsim::resource::kDriverList);
  return Succeed();
}

BOOL WINAPI SetupDiEnumDriverInfoW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD DriverType,
                                   DWORD MemberIndex, PSP_DRVINFO_DATA_W DriverInfoData) {
  if (auto e = Enter("SetupDiEnumDriverInfoW")) return FailWith(*e);
  SetupState& state = Setup();
  std::lock_guard<std::mutex> guard(state.lock);
  Element* element = FindSetElement(state, DeviceInfoSet, DeviceInfoData, "SetupDiEnumDriverInfoW");
  if (!element) return FALSE;
  if (DriverType != SPDIT_COMPATDRIVER || DriverInfoData == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
  if (DriverInfoData->cbSize != sizeof(SP_DRVINFO_DATA_V2_W)) return FailWith(ERROR_INVALID_USER_BUFFER);
  // A list that was not built looks the same to the caller as one that has come to its end.
  if (!element->driverListBuilt || MemberIndex >= element->driverList.size()) return FailWith(ERROR_NO_MORE_ITEMS);
  // Two lookups: the member index selects a list entry, which is the index of the driver. In a
  // list of 0, 2, member 1 is the device's third driver.
  const winsim::setupapi::Driver& driver = state.devices[element->device].drivers[element->driverList[MemberIndex]];
  std::memset(reinterpret_cast<BYTE*>(DriverInfoData) + sizeof(DWORD), 0, sizeof(SP_DRVINFO_DATA_V2_W) - sizeof(DWORD));
  DriverInfoData->DriverType = SPDIT_COMPATDRIVER;
  // The position counted from 1 is how SetupDiGetDriverInfoDetailW finds the driver again. A
  // zeroed structure holds 0, which that function rejects.
  DriverInfoData->Reserved = MemberIndex + 1;
  CopyText(DriverInfoData->Description, LINE_LEN, driver.description);
  return Succeed();
}

BOOL WINAPI SetupDiGetDriverInfoDetailW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                        PSP_DRVINFO_DATA_W DriverInfoData,
                                        PSP_DRVINFO_DETAIL_DATA_W DriverInfoDetailData, DWORD DriverInfoDetailDataSize,
                                        PDWORD RequiredSize) {
  if (auto e = Enter("SetupDiGetDriverInfoDetailW")) return FailWith(*e);
  SetupState& state = Setup();
  std::lock_guard<std::mutex> guard(state.lock);
  Element* element = FindSetElement(state, DeviceInfoSet, DeviceInfoData, "SetupDiGetDriverInfoDetailW");
  if (!element) return FALSE;
  if (DriverInfoData == nullptr || DriverInfoData->cbSize != sizeof(SP_DRVINFO_DATA_V2_W)) {
    return FailWith(ERROR_INVALID_PARAMETER);
  }
  ULONG_PTR member = DriverInfoData->Reserved;
  // The number is checked against the list as it is now. After a destroy and a rebuild with other
  // flags, the same number can mean a different driver.
  if (!element->driverListBuilt || member == 0 || member > element->driverList.size()) {
    return FailWith(ERROR_INVALID_PARAMETER);
  }
  const winsim::setupapi::Driver& driver = state.devices[element->device].drivers[element->driverList[member - 1]];
  // An error set for this driver comes before any output, so RequiredSize is left untouched.
  if (driver.detailError != 0) return FailWith(driver.detailError);

  std::wstring ids = HardwareIdList(driver.hardwareIds);
  // Counts from the start of HardwareID, since sizeof would also count the array's declared
  // element and any padding. The IDs "A" and "B" need 5 characters, 10 bytes beyond that offset.
  size_t required = offsetof(SP_DRVINFO_DETAIL_DATA_W, HardwareID) + ids.size() * sizeof(WCHAR);
  if (RequiredSize) *RequiredSize = static_cast<DWORD>(required);
  if (DriverInfoDetailData == nullptr) {
    return FailWith(DriverInfoDetailDataSize == 0 ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_USER_BUFFER);
  }
  // This minimum keeps the writes to the fixed part and to HardwareID[0] inside the buffer even
  // when the full list does not fit.
  if (DriverInfoDetailData->cbSize != sizeof(SP_DRVINFO_DETAIL_DATA_W) ||
      DriverInfoDetailDataSize < sizeof(SP_DRVINFO_DETAIL_DATA_W)) {
    return FailWith(ERROR_INVALID_USER_BUFFER);
  }
  // The fixed part is filled even when the hardware-ID list does not fit.
  DriverInfoDetailData->InfDate = FILETIME{0, 0};
  DriverInfoDetailData->Reserved = 0;
  CopyText(DriverInfoDetailData->SectionName, LINE_LEN, L"Install");
  CopyText(DriverInfoDetailData->InfFileName, MAX_PATH, driver.infPath);
  CopyText(DriverInfoDetailData->DrvDescription, LINE_LEN, driver.description);
  // Both values are in characters, and the first ID is the hardware ID while the rest count as
  // compatible IDs. "AB" and "CDE" make a list of 3 + 4 + 1 = 8 characters, so the offset is 3 and
  // the length 5, closing null included. With one ID or none, both are 0.
  size_t firstLength = driver.hardwareIds.empty() ? 0 : driver.hardwareIds[0].size() + 1;
  DriverInfoDetailData->CompatIDsOffset = driver.hardwareIds.size() > 1 ? static_cast<DWORD>(firstLength) : 0;
  DriverInfoDetailData->CompatIDsLength =
      driver.hardwareIds.size() > 1 ? static_cast<DWORD>(ids.size() - firstLength) : 0;
  if (DriverInfoDetailDataSize < required) {
    // Leaves an empty string in place of a partial list. The caller can allocate RequiredSize
    // bytes and call again.
    DriverInfoDetailData->HardwareID[0] = L'\0';
    return FailWith(ERROR_INSUFFICIENT_BUFFER);
  }
  std::wmemcpy(DriverInfoDetailData->HardwareID, ids.data(), ids.size());
  return Succeed();
}

BOOL WINAPI SetupDiDestroyDriverInfoList(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD DriverType) {
  if (auto e = Enter("SetupDiDestroyDriverInfoList")) return FailWith(*e);
  SetupState& state = Setup();
  {
    std::lock_guard<std::mutex> guard(state.lock);
    Element* element = FindSetElement(state, DeviceInfoSet, DeviceInfoData, "SetupDiDestroyDriverInfoList");
    if (!element) return FALSE;
    if (DriverType != SPDIT_COMPATDRIVER) return FailWith(ERROR_INVALID_PARAMETER);
    // Destroying a list that was never built succeeds and changes nothing, as on Windows.
    if (!element->driverListBuilt) return Succeed();
    // From here on enumeration reports no more items and detail requests fail until the list is
    // built again.
    element->driverListBuilt = false;
    element->driverList.clear();
  }
  // Only a list that existed gets here, so each release matches one acquire in
  // SetupDiBuildDriverInfoList.
  Release(winsim::resource::kDriverList);
  return Succeed();
}

}  // extern "C"
