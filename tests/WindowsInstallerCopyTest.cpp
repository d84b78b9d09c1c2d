// The setup finds the Windows Installer package's installed copy by the package's
// UpgradeCode, through msi.dll bound from the system folder; a machine where Windows
// Installer cannot be asked has no such copy. The library is released on every path.
#include "WindowsInstallerCopy.h"

#include <cwchar>
#include <string>
#include <vector>

#include "CaseName.h"
#include "ProductRules.h"
#include "WinsimFixture.h"
#include "winsim/control_module.h"

namespace {

// What the stand-in of MsiEnumRelatedProductsW answers, and what it was asked.
struct RelatedProducts {
  std::vector<std::wstring> installed;
  UINT failure = ERROR_SUCCESS;  // answered instead of the products when set
  std::vector<std::wstring> upgradeCodes;
};
RelatedProducts g_related;

UINT WINAPI EnumRelatedProducts(LPCWSTR pszUpgradeCode, DWORD dwReserved, DWORD dwIndex, LPWSTR pszProductBuffer) {
  g_related.upgradeCodes.push_back(pszUpgradeCode);
  if (dwReserved != 0) return ERROR_INVALID_PARAMETER;
  if (g_related.failure != ERROR_SUCCESS) return g_related.failure;
  if (dwIndex >= g_related.installed.size()) return ERROR_NO_MORE_ITEMS;
  wcscpy(pszProductBuffer, g_related.installed[dwIndex].c_str());
  return ERROR_SUCCESS;
}

enum class Msi { kWithFunction, kWithoutFunction, kMissing };

struct CopyCase {
  const char* name;
  Msi msi;
  std::vector<std::wstring> installed;
  UINT failure;
  std::wstring expected;
  size_t calls;  // of MsiEnumRelatedProductsW
};

void PrintTo(const CopyCase& c, std::ostream* out) { *out << c.name; }

class WindowsInstallerCopyTest : public WinsimTest, public testing::WithParamInterface<CopyCase> {};

TEST_P(WindowsInstallerCopyTest, NamesTheInstalledCopyOfTheUpgradeCode) {
  const CopyCase& c = GetParam();
  g_related = RelatedProducts{c.installed, c.failure, {}};
  if (c.msi == Msi::kWithFunction) {
    winsim::module::AddSystemLibrary(L"msi.dll",
                                     {winsim::module::ExportOf("MsiEnumRelatedProductsW", &EnumRelatedProducts)});
  } else if (c.msi == Msi::kWithoutFunction) {
    winsim::module::AddSystemLibrary(L"msi.dll", {});
  }

  EXPECT_EQ(InstalledWindowsInstallerCopy(), c.expected);
  EXPECT_EQ(g_related.upgradeCodes, std::vector<std::wstring>(c.calls, MSI_UPGRADE_CODE));
  ExpectNothingHeldAndNoFaults();
}

// ERROR_BAD_CONFIGURATION: the product registration cannot be read.
constexpr UINT kBadConfiguration = 1610;
const std::wstring kCopy = L"{D423C125-CC4E-58D2-91EF-5A12DBED8DD0}";

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsInstallerCopyTest,
    testing::Values(CopyCase{"installed", Msi::kWithFunction, {kCopy}, ERROR_SUCCESS, kCopy, 1},
                    CopyCase{"none", Msi::kWithFunction, {}, ERROR_SUCCESS, L"", 1},
                    CopyCase{"the_first_of_two", Msi::kWithFunction, {kCopy, L"{0}"}, ERROR_SUCCESS, kCopy, 1},
                    CopyCase{"registration_unreadable", Msi::kWithFunction, {kCopy}, kBadConfiguration, L"", 1},
                    CopyCase{"no_function", Msi::kWithoutFunction, {kCopy}, ERROR_SUCCESS, L"", 0},
                    CopyCase{"no_msi_dll", Msi::kMissing, {kCopy}, ERROR_SUCCESS, L"", 0}),
    CaseName());

}  // namespace
