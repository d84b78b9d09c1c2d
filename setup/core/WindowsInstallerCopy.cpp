#include "WindowsInstallerCopy.h"

#include <windows.h>

#include "ProductRules.h"
#include "ResourceHolders.h"
#include "SystemLibrary.h"

namespace {

// msi.dll's MsiEnumRelatedProductsW: the index-th product of the UpgradeCode into a buffer
// of 39 characters; ERROR_NO_MORE_ITEMS after the last one. msi.dll is no KnownDLL, so it
// is bound at run time from the system folder rather than imported.
typedef UINT(WINAPI* MsiEnumRelatedProductsFunction)(LPCWSTR, DWORD, DWORD, LPWSTR);
constexpr DWORD kProductCodeLength = 39;

}  // namespace

std::wstring InstalledWindowsInstallerCopy() {
  LibraryModule library(LoadSystemLibrary(L"msi.dll"));
  if (!library) return std::wstring();
  FARPROC pfnExport = GetProcAddress(library.get(), "MsiEnumRelatedProductsW");
  if (pfnExport == nullptr) return std::wstring();
  // Through the generic function pointer type, which converts to and from every other.
  auto pfnEnumRelatedProducts =
      reinterpret_cast<MsiEnumRelatedProductsFunction>(reinterpret_cast<void (*)()>(pfnExport));
  WCHAR szProductCode[kProductCodeLength] = {};
  if (pfnEnumRelatedProducts(MSI_UPGRADE_CODE, 0, 0, szProductCode) != ERROR_SUCCESS) return std::wstring();
  szProductCode[kProductCodeLength - 1] = L'\0';
  return szProductCode;
}
