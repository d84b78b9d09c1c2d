// The setup finds the Windows Installer package's installed copy by the package's
// UpgradeCode, through msi.dll bound from the system folder; a machine where Windows
// Installer cannot be asked has no such copy, and a product that a user installed for
// themselves under the UpgradeCode is none either. The library is released on every path.
#include "WindowsInstallerCopy.h"

#include <cwchar>
#include <string>
#include <vector>

#include "CaseName.h"
#include "ProductRules.h"
#include "WinsimFixture.h"
#include "winsim/control_module.h"

namespace {

// One related product: its code and the install context it is in (MSIINSTALLCONTEXT_:
// 4 the machine, 2 one user's unmanaged, 0 none that can be read).
struct Product {
  std::wstring code;
  DWORD context;
};
constexpr DWORD kMachine = 4;
constexpr DWORD kUser = 2;
constexpr DWORD kUnreadable = 0;

// ERROR_UNKNOWN_PRODUCT, ERROR_BAD_CONFIGURATION: no such product, its registration
// unreadable.
constexpr UINT kUnknownProduct = 1605;
constexpr UINT kBadConfiguration = 1610;

// What the stand-ins of MsiEnumRelatedProductsW and MsiGetProductInfoW answer, and what
// they were asked.
struct RelatedProducts {
  std::vector<Product> installed;
  UINT failure = ERROR_SUCCESS;  // answered instead of the products when set
  std::vector<std::wstring> upgradeCodes;
  std::vector<std::wstring> infoAsked;  // "<code> <user or -> <context> <property>"
};
RelatedProducts g_related;

UINT WINAPI EnumRelatedProducts(LPCWSTR pszUpgradeCode, DWORD dwReserved, DWORD dwIndex, LPWSTR pszProductBuffer) {
  g_related.upgradeCodes.push_back(pszUpgradeCode);
  if (dwReserved != 0) return ERROR_INVALID_PARAMETER;
  if (g_related.failure != ERROR_SUCCESS) return g_related.failure;
  if (dwIndex >= g_related.installed.size()) return ERROR_NO_MORE_ITEMS;
  wcscpy(pszProductBuffer, g_related.installed[dwIndex].code.c_str());
  return ERROR_SUCCESS;
}

UINT WINAPI GetProductInfoEx(LPCWSTR pszProduct, LPCWSTR pszUserSid, DWORD dwContext, LPCWSTR pszProperty,
                             LPWSTR pszValue, LPDWORD pcchValue) {
  g_related.infoAsked.push_back(std::wstring(pszProduct) + L" " + (pszUserSid ? pszUserSid : L"-") + L" " +
                                std::to_wstring(dwContext) + L" " + pszProperty);
  for (const Product& product : g_related.installed) {
    if (product.code != pszProduct || product.context != dwContext) continue;
    const std::wstring version = L"1.0.0.0";
    if (*pcchValue <= version.size()) return ERROR_MORE_DATA;
    wcscpy(pszValue, version.c_str());
    *pcchValue = static_cast<DWORD>(version.size());
    return ERROR_SUCCESS;
  }
  return kUnknownProduct;
}

enum class Msi { kWithFunction, kWithoutFunction, kMissing };

struct CopyCase {
  const char* name;
  Msi msi;
  std::vector<Product> installed;
  UINT failure;
  std::wstring expected;
  size_t calls;  // of MsiEnumRelatedProductsW
  std::vector<std::wstring> infoAsked;
};

void PrintTo(const CopyCase& c, std::ostream* out) { *out << c.name; }

class WindowsInstallerCopyTest : public WinsimTest, public testing::WithParamInterface<CopyCase> {};

TEST_P(WindowsInstallerCopyTest, NamesTheInstalledCopyOfTheUpgradeCode) {
  const CopyCase& c = GetParam();
  g_related = RelatedProducts{c.installed, c.failure, {}, {}};
  if (c.msi == Msi::kWithFunction) {
    winsim::module::AddSystemLibrary(L"msi.dll",
                                     {winsim::module::ExportOf("MsiEnumRelatedProductsW", &EnumRelatedProducts),
                                      winsim::module::ExportOf("MsiGetProductInfoExW", &GetProductInfoEx)});
  } else if (c.msi == Msi::kWithoutFunction) {
    winsim::module::AddSystemLibrary(L"msi.dll", {});
  }

  EXPECT_EQ(InstalledWindowsInstallerCopy(), c.expected);
  EXPECT_EQ(g_related.upgradeCodes, std::vector<std::wstring>(c.calls, MSI_UPGRADE_CODE));
  EXPECT_EQ(g_related.infoAsked, c.infoAsked);
  ExpectNothingHeldAndNoFaults();
}

const std::wstring kCopy = L"{D423C125-CC4E-58D2-91EF-5A12DBED8DD0}";
const std::wstring kUsersOwn = L"{0C0FFEE0-0000-4000-8000-000000000001}";
// Asked in the machine's context, for any user.
const std::wstring kCopyAsked = kCopy + L" - 4 VersionString";
const std::wstring kUsersOwnAsked = kUsersOwn + L" - 4 VersionString";

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsInstallerCopyTest,
    testing::Values(
        CopyCase{"installed", Msi::kWithFunction, {{kCopy, kMachine}}, ERROR_SUCCESS, kCopy, 1, {kCopyAsked}},
        CopyCase{"none", Msi::kWithFunction, {}, ERROR_SUCCESS, L"", 1, {}},
        // A user's own package under the UpgradeCode, installed for them alone: neither the
        // product nor a reason to refuse; the machine's copy after it still counts.
        CopyCase{
            "a_users_own_package", Msi::kWithFunction, {{kUsersOwn, kUser}}, ERROR_SUCCESS, L"", 2, {kUsersOwnAsked}},
        CopyCase{"the_machines_after_a_users",
                 Msi::kWithFunction,
                 {{kUsersOwn, kUser}, {kCopy, kMachine}},
                 ERROR_SUCCESS,
                 kCopy,
                 2,
                 {kUsersOwnAsked, kCopyAsked}},
        CopyCase{
            "assignment_unreadable", Msi::kWithFunction, {{kCopy, kUnreadable}}, ERROR_SUCCESS, L"", 2, {kCopyAsked}},
        CopyCase{"registration_unreadable", Msi::kWithFunction, {{kCopy, kMachine}}, kBadConfiguration, L"", 1, {}},
        CopyCase{"no_function", Msi::kWithoutFunction, {{kCopy, kMachine}}, ERROR_SUCCESS, L"", 0, {}},
        CopyCase{"no_msi_dll", Msi::kMissing, {{kCopy, kMachine}}, ERROR_SUCCESS, L"", 0, {}}),
    CaseName());

}  // namespace
