// The device lookup: one device information set of all present devices, each device
// tested on its hardware IDs first and on its compatible IDs only when none matched.
#include "DeviceLookup.h"

#include "DeviceIdList.h"
#include "ResourceHolders.h"

namespace {

WCHAR FoldAsciiCase(WCHAR ch) { return (ch >= L'A' && ch <= L'Z') ? static_cast<WCHAR>(ch - L'A' + L'a') : ch; }

bool ListContains(LPWSTR* ppszIds, LPCWSTR pszHardwareId) {
  if (ppszIds == nullptr) return false;
  for (LPWSTR* ppsz = ppszIds; *ppsz != nullptr; ++ppsz) {
    if (IsSameDeviceId(*ppsz, pszHardwareId)) return true;
  }
  return false;
}

bool CarriesId(HDEVINFO hDevInfo, PSP_DEVINFO_DATA pDevInfoData, LPCWSTR pszHardwareId) {
  DeviceIdList hardwareIds(ReadDeviceIdList(hDevInfo, pDevInfoData, SPDRP_HARDWAREID));
  DeviceIdList compatibleIds(ReadDeviceIdList(hDevInfo, pDevInfoData, SPDRP_COMPATIBLEIDS));
  return ListContains(hardwareIds.get(), pszHardwareId) || ListContains(compatibleIds.get(), pszHardwareId);
}

}  // namespace

bool IsSameDeviceId(LPCWSTR pszLeft, LPCWSTR pszRight) {
  for (; *pszLeft != L'\0' && *pszRight != L'\0'; ++pszLeft, ++pszRight) {
    if (FoldAsciiCase(*pszLeft) != FoldAsciiCase(*pszRight)) return false;
  }
  return *pszLeft == *pszRight;
}

void ForEachMatchingDevice(LPCWSTR pszHardwareId, const DeviceHandler& handler) {
  DeviceInfoSet devInfo(
      SetupDiGetClassDevsExW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT, nullptr, nullptr, nullptr));
  if (!devInfo) return;

  SP_DEVINFO_LIST_DETAIL_DATA_W listDetail = {};
  listDetail.cbSize = sizeof(listDetail);
  if (!SetupDiGetDeviceInfoListDetailW(devInfo.get(), &listDetail)) return;

  SP_DEVINFO_DATA devInfoData = {};
  devInfoData.cbSize = sizeof(devInfoData);
  for (DWORD index = 0; SetupDiEnumDeviceInfo(devInfo.get(), index, &devInfoData); ++index) {
    // Both lists are released before the handler runs.
    if (CarriesId(devInfo.get(), &devInfoData, pszHardwareId)) handler(devInfo.get(), &devInfoData);
  }
}
