#include "WindowsInstallerCopy.h"

#include <windows.h>

#include "ProductRules.h"
#include "ResourceHolders.h"
#include "SystemLibrary.h"

namespace {

// msi.dll's MsiEnumRelatedProductsW (the index-th product of the UpgradeCode into a buffer
// of 39 characters; ERROR_NO_MORE_ITEMS after the last one) and MsiGetProductInfoExW (a
// property of a product in one install context). msi.dll is no KnownDLL, so it is bound at
// run time from the system folder rather than imported.
typedef UINT(WINAPI* MsiEnumRelatedProductsFunction)(LPCWSTR, DWORD, DWORD, LPWSTR);
typedef UINT(WINAPI* MsiGetProductInfoExFunction)(LPCWSTR, LPCWSTR, DWORD, LPCWSTR, LPWSTR, LPDWORD);
constexpr DWORD kProductCodeLength = 39;
// MSIINSTALLCONTEXT_MACHINE, and a property every installed product has.
constexpr DWORD kMachineContext = 4;
constexpr WCHAR kVersionString[] = L"VersionString";

// Only a copy for the whole machine is the package's: any user may install a package of
// their own for themselves under this UpgradeCode, and it must neither stop the setup nor
// pass for the product.
bool InstalledForTheMachine(MsiGetProductInfoExFunction pfnGetProductInfoEx, LPCWSTR pszProductCode) {
  WCHAR szVersion[32] = {};
  DWORD cchVersion = ARRAYSIZE(szVersion);
  UINT uResult = pfnGetProductInfoEx(pszProductCode, nullptr, kMachineContext, kVersionString, szVersion, &cchVersion);
  return uResult == ERROR_SUCCESS || uResult == ERROR_MORE_DATA;
}

}  // namespace

std::wstring InstalledWindowsInstallerCopy() {
  LibraryModule library(LoadSystemLibrary(L"msi.dll"));
  if (!library) return std::wstring();
  MsiEnumRelatedProductsFunction pfnEnumRelatedProducts = nullptr;
  MsiGetProductInfoExFunction pfnGetProductInfoEx = nullptr;
  if (!BindFunction(library.get(), "MsiEnumRelatedProductsW", pfnEnumRelatedProducts) ||
      !BindFunction(library.get(), "MsiGetProductInfoExW", pfnGetProductInfoEx)) {
    return std::wstring();
  }
  WCHAR szProductCode[kProductCodeLength] = {};
  for (DWORD dwIndex = 0; pfnEnumRelatedProducts(MSI_UPGRADE_CODE, 0, dwIndex, szProductCode) == ERROR_SUCCESS;
       ++dwIndex) {
    szProductCode[kProductCodeLength - 1] = L'\0';
    if (InstalledForTheMachine(pfnGetProductInfoEx, szProductCode)) return szProductCode;
  }
  return std::wstring();
}
