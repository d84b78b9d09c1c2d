// The per-device handler: the compatible-driver list of the device, excluded drivers
// included, each driver's INF uninstalled by path, with the names of the errors that
// DIFxAPI documents for it; and DIFxAPI's log events as records of the uninstaller's
// log, whose level follows the error code alone, not the event type.
#include "DriverPackageRemoval.h"

#include <algorithm>
#include <iterator>

#include "Console.h"
#include "LogText.h"
#include "ResourceHolders.h"
#include "easylogging++.h"

namespace {

struct ErrorName {
  DWORD dwCode;
  const char* pszMessage;
};

// Logged at ERROR after the record with the number; any other code gets the INFO record
// below.
const ErrorName kErrorNames[] = {
    {2, "UninstallDriverByInf error string ERROR_FILE_NOT_FOUND"},
    {5, "UninstallDriverByInf error string ERROR_ACCESS_DENIED"},
    {10, "UninstallDriverByInf error string ERROR_BAD_ENVIRONMENT"},
    {14, "UninstallDriverByInf error string ERROR_OUTOFMEMORY"},
    {32, "UninstallDriverByInf error string ERROR_SHARING_VIOLATION"},
    {87, "UninstallDriverByInf error string ERROR_INVALID_PARAMETER"},
    {123, "UninstallDriverByInf error string ERROR_INVALID_NAME"},
    {206, "UninstallDriverByInf error string ERROR_FILENAME_EXCED_RANGE"},
    {1603, "UninstallDriverByInf error string ERROR_INSTALL_FAILURE"},
    {1630, "UninstallDriverByInf error string ERROR_UNSUPPORTED_TYPE"},
    {1920, "UninstallDriverByInf error string ERROR_CANT_ACCESS_FILE"},
    {0x80092003, "UninstallDriverByInf error string CRYPT_E_FILE_ERROR"},
    {0xE0000235, "UninstallDriverByInf error string ERROR_IN_WOW64"},
    {0xE0000300, "UninstallDriverByInf error string ERROR_DEPENDENT_APPLICATIONS_EXIST"},
    {0xE0000302, "UninstallDriverByInf error string ERROR_DRIVER_PACKAGE_NOT_IN_STORE"},
};
const char kUnnamedError[] = "UninstallDriverByInf error string default";

void LogErrorName(DWORD dwCode) {
  const ErrorName* found = std::find_if(std::begin(kErrorNames), std::end(kErrorNames),
                                        [dwCode](const ErrorName& name) { return name.dwCode == dwCode; });
  if (found != std::end(kErrorNames)) {
    LOG(ERROR) << found->pszMessage;
    return;
  }
  LOG(INFO) << kUnnamedError;
}

}  // namespace

void UninstallDriverByInf(LPCWSTR pszInfPath) {
  LOG(INFO) << "UninstallDriverByInf Uninstalling driver package";
  BOOL fNeedReboot = FALSE;
  DWORD dwResult = DriverPackageUninstallW(pszInfPath, 0, nullptr, &fNeedReboot);
  if (dwResult == ERROR_SUCCESS) {
    LOG(INFO) << "UninstallDriverByInf Uninstalled driver package, inf path: " << LogText(pszInfPath);
  } else {
    LOG(ERROR) << "UninstallDriverByInf failed with error code: " << static_cast<unsigned long>(dwResult);
    LogErrorName(dwResult);
  }
  if (fNeedReboot) LOG(INFO) << "Machine will have to be rebooted to complete uninstall";
}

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

VOID CALLBACK LogCallback(DIFXAPI_LOG Event, DWORD Error, PCWSTR EventDescription, PVOID) {
  if (Error == 0) {
    LOG(INFO) << "DIFxAPI LOG Event: " << static_cast<int>(Event) << ", " << LogText(EventDescription);
  } else {
    LOG(ERROR) << "DIFxAPI LOG Event: " << static_cast<int>(Event) << ", Error =  " << static_cast<unsigned long>(Error)
               << ", " << LogText(EventDescription);
  }
}
