// The per-device handler: the compatible-driver list of the device, excluded drivers
// included, each driver's INF uninstalled by path.
#include "DriverPackageRemoval.h"

#include "Console.h"
#include "ResourceHolders.h"

void RemoveDeviceDriverPackages(HDEVINFO hDevInfo, PSP_DEVINFO_DATA pDevInfoData) {
  SP_DEVINSTALL_PARAMS_W installParams = {};
  installParams.cbSize = sizeof(installParams);
  if (!SetupDiGetDeviceInstallParamsW(hDevInfo, pDevInfoData, &installParams)) return;
  installParams.FlagsEx |= DI_FLAGSEX_ALLOWEXCLUDEDDRVS;
  if (!SetupDiSetDeviceInstallParamsW(hDevInfo, pDevInfoData, &installParams)) return;

  if (!SetupDiBuildDriverInfoList(hDevInfo, pDevInfoData, SPDIT_COMPATDRIVER)) return;
  const CompatibleDriverList driverList(pDevInfoData, hDevInfo);

  SP_DRVINFO_DATA_V2_W driverInfo = {};
  driverInfo.cbSize = sizeof(driverInfo);
  for (DWORD index = 0; SetupDiEnumDriverInfoW(hDevInfo, pDevInfoData, SPDIT_COMPATDRIVER, index, &driverInfo);
       ++index) {
    // Only InfFileName is used. The record has room for one hardware-ID character, so a
    // detail call that fails with ERROR_INSUFFICIENT_BUFFER has still filled it. The
    // record is cleared first so that no earlier driver's INF path can stand in it.
    SP_DRVINFO_DETAIL_DATA_W driverDetail = {};
    driverDetail.cbSize = sizeof(driverDetail);
    if (!SetupDiGetDriverInfoDetailW(hDevInfo, pDevInfoData, &driverInfo, &driverDetail, sizeof(driverDetail),
                                     nullptr) &&
        GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
      continue;
    }
    ConsolePrintW(L"Found driver inf path: %ls\n", driverDetail.InfFileName);
    ConsoleFlush();
    UninstallDriverByInf(driverDetail.InfFileName);
  }
}
