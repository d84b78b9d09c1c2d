// Morvathen, the uninstaller: works out and configures its log, then runs its four
// removal steps in order, each whatever became of the one before.
#include <windows.h>
#include <strsafe.h>

#include <cwchar>

#include "DeviceLookup.h"
#include "DifxApi.h"
#include "DriverPackageRemoval.h"
#include "LogText.h"
#include "ProductRules.h"
#include "RadioSwitchDevice.h"
#include "RegistryKeyTree.h"
#include "SelfDelete.h"
#include "UninstallControlService.h"
#include "UninstallLog.h"

namespace {

// The driver's own uninstall key under HKEY_LOCAL_MACHINE; the product's (the setup's
// entry) is PRODUCT_UNINSTALL_KEY.
const WCHAR kUninstallKeyHovantel[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Hovantel";

// The part of argv[0] after its last backslash; a forward slash is no separator here.
LPCWSTR BaseName(LPCWSTR pszProgram) {
  LPCWSTR pszBackslash = wcsrchr(pszProgram, L'\\');
  return pszBackslash ? CharNextW(pszBackslash) : pszProgram;
}

void RemoveDriverPackages() {
  LOG(INFO) << "Step 2: Uninstall device driver";
  DIFXAPISetLogCallbackW(LogCallback, nullptr);
  try {
    ForEachMatchingDevice(RADIO_SWITCH_HARDWARE_ID, RemoveDeviceDriverPackages);
  } catch (...) {
    LOG(ERROR) << "Step 2: exception occur";
  }
  // DIFxAPI's events reach the log during the lookup only.
  DIFXAPISetLogCallbackW(nullptr, nullptr);
}

void RemoveUninstallKeys() {
  LOG(INFO) << "Step 3: Remove registry key";
  try {
    WCHAR szKeyPath[REGISTRY_PATH_CCH];
    // Both key paths are constants far shorter than the buffer: the copies cannot fail.
    (void)StringCchCopyW(szKeyPath, REGISTRY_PATH_CCH, PRODUCT_UNINSTALL_KEY);
    int removedFirst = DeleteRegistryKeyTree(HKEY_LOCAL_MACHINE, szKeyPath);
    (void)StringCchCopyW(szKeyPath, REGISTRY_PATH_CCH, kUninstallKeyHovantel);
    int removedSecond = DeleteRegistryKeyTree(HKEY_LOCAL_MACHINE, szKeyPath);
    if (removedFirst || removedSecond) {
      LOG(INFO) << "Step 3: Removed uninstall registry key";
    } else {
      LOG(INFO) << "Step 3: Failed uninstall registry key";
    }
  } catch (...) {
    LOG(ERROR) << "Step 3: exception occur";
  }
}

}  // namespace

int wmain(int argc, wchar_t* argv[]) {
  char szSystemDriver[MAX_PATH];
  char szPathSaveLog[MAX_PATH];
  if (!GetUninstallLogLocation(szSystemDriver, szPathSaveLog)) return 1;

  el::Configurations conf;
  ConfigureUninstallLog(conf, szSystemDriver, szPathSaveLog);
  LOG(INFO) << "szSystemDriver: " << szSystemDriver;
  LOG(INFO) << "szPathSaveLog: " << szPathSaveLog;
  LOG(INFO) << "baseName: " << LogText(BaseName(argc > 0 && argv[0] ? argv[0] : L""));

  LOG(INFO) << "Step 1: Uninstall control service";
  UninstallControlService();

  RemoveDriverPackages();
  RemoveUninstallKeys();

  LOG(INFO) << "Step 4: SelfDelete uninstaller";
  SelfDelete();
  return 0;
}
