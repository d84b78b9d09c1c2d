// Uninstalling one driver package by its INF path, with the names of the errors that
// DIFxAPI documents for it.
#include <algorithm>
#include <iterator>

#include "DriverPackageRemoval.h"

#include "LogText.h"
#include "easylogging++.h"

namespace {

// Uninstalls one driver package through DIFxAPI and turns the result into log records.
// UninstallDriverByInf logs the start, makes the call, then logs either the success with the path
// or the failure's number. After a failure LogErrorName adds a second record, with the text that
// kErrorNames holds for the code. The outcome reaches the log only: nothing is returned, so a
// caller's loop goes on to its next driver whatever happened here.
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
  // A linear search, so the table needs no sorting. Code 5 finds the ERROR_ACCESS_DENIED text;
  // code 6 has no entry, reaches the end and gets kUnnamedError.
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
  // Preset, so that the test at the end reads a defined value even if the call fails without
  // setting it.
  BOOL fNeedReboot = FALSE;
  DWORD dwResult = DriverPackageUninstallW(pszInfPath, 0, nullptr, &fNeedReboot);
  if (dwResult == ERROR_SUCCESS) {
    LOG(INFO) << "UninstallDriverByInf Uninstalled driver package, inf path: " << LogText(pszInfPath);
  } else {
    LOG(ERROR) << "UninstallDriverByInf failed with error code: " << static_cast<unsigned long>(dwResult);
    LogErrorName(dwResult);
  }
  // Tested outside both branches, so a restart that DIFxAPI asks for is logged after a failure
  // too.
  if (fNeedReboot) LOG(INFO) << "Machine will have to be rebooted to complete uninstall";
}
