// The package's deferred custom actions, run by the engine as SYSTEM (no impersonation).
// Those that run a program take the install folder from CustomActionData (set from the
// package's private folder property, which no command line can change); each answers
// ERROR_SUCCESS or ERROR_INSTALL_FAILURE,
// which fails the install with 1603 and rolls it back; every step and the reason of a
// failure go into the install's log.
#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include <string>

#include "ActionLog.h"
#include "InstalledProgram.h"
#include "InstalledService.h"
#include "ServiceWatch.h"
#include "UninstallControlService.h"

namespace {

// Tolmaric.exe -install registers and starts the service and ends.
constexpr DWORD kServiceProgramMs = 60 * 1000;
// How long a starting service may take to report RUNNING, and a removed one to go.
constexpr DWORD kServiceStateMs = 30 * 1000;
// Morvathen.exe stops the service, uninstalls the switch's driver packages and deletes
// the uninstall keys.
constexpr DWORD kRemovalProgramMs = 120 * 1000;

bool IsFullFolder(const std::wstring& folder) {
  return folder.size() > 3 && folder[1] == L':' && folder[2] == L'\\' && folder.back() == L'\\';
}

std::wstring ActionData(MSIHANDLE hInstall) {
  WCHAR szEmpty[1] = L"";
  DWORD cch = 0;
  if (MsiGetPropertyW(hInstall, L"CustomActionData", szEmpty, &cch) != ERROR_MORE_DATA) return std::wstring();
  std::wstring folder(cch + 1, L'\0');
  cch = static_cast<DWORD>(folder.size());
  if (MsiGetPropertyW(hInstall, L"CustomActionData", folder.data(), &cch) != ERROR_SUCCESS) return std::wstring();
  folder.resize(cch);
  return folder;
}

// The install folder as CustomActionData carries it, ending in "\"; empty when missing
// or not a full path.
std::wstring InstallFolder(MSIHANDLE hInstall) {
  std::wstring folder = ActionData(hInstall);
  return IsFullFolder(folder) ? folder : std::wstring();
}

UINT Fail(MSIHANDLE hInstall, const std::wstring& text) {
  LogAction(hInstall, text);
  return ERROR_INSTALL_FAILURE;
}

// Runs a program of the folder and logs how it ended; true when it ended with 0.
bool RunLogged(MSIHANDLE hInstall, const InstalledProgramRun& run) {
  ProgramOutcome outcome = RunInstalledProgram(run);
  LogAction(hInstall, DescribeOutcome(run, outcome));
  return outcome.fEnded && outcome.dwExitCode == 0;
}

// -install, then the check that counts the install done: the service registered for this
// folder's Tolmaric.exe and RUNNING (a missing switch device stops it at once).
UINT InstallFrom(MSIHANDLE hInstall, const std::wstring& folder) {
  InstalledProgramRun run{folder, L"Tolmaric.exe", L"-install", kServiceProgramMs, false};
  if (!RunLogged(hInstall, run)) return Fail(hInstall, L"The service was not installed.");
  ServiceCheck running = WaitForRunningService(ProgramPath(run), kServiceStateMs);
  LogAction(hInstall, running.text);
  return running.fOk ? ERROR_SUCCESS : Fail(hInstall, L"The service was not installed.");
}

// The product's own removal routine (stop, at most 30 s, then delete, with the event
// source), run here rather than by the installed Tolmaric.exe: a rollback may find the
// file gone already. Then the wait until the service is gone and its process has ended,
// so that the engine can replace or remove Tolmaric.exe.
UINT RemoveRegisteredService(MSIHANDLE hInstall) {
  // Opened while the service runs in it and confirmed by asking again, so that the wait
  // below is never on another process that was given a reused id.
  CServiceManager manager;
  KernelHandle serviceProcess = OpenServiceProcess(manager);
  UninstallControlService();
  ServiceCheck gone = WaitForServiceGone(serviceProcess, kServiceStateMs);
  LogAction(hInstall, gone.text);
  return gone.fOk ? ERROR_SUCCESS : Fail(hInstall, L"The service was not removed.");
}

// CustomActionData of the removal: "<folder>;<ProductCode>;<UpgradeCode>" (the folder
// ends in "\" and holds no ';' of its own as [ProgramFiles64Folder]Tolmaric).
struct RemovalData {
  std::wstring folder, productCode, upgradeCode;
};

bool ParseRemovalData(const std::wstring& data, RemovalData& parsed) {
  size_t second = data.rfind(L';');
  if (second == std::wstring::npos || second == 0) return false;
  size_t first = data.rfind(L';', second - 1);
  if (first == std::wstring::npos) return false;
  parsed = {data.substr(0, first), data.substr(first + 1, second - first - 1), data.substr(second + 1)};
  return IsFullFolder(parsed.folder) && !parsed.productCode.empty() && !parsed.upgradeCode.empty();
}

// Whether a product is installed for the machine: any user may install a package of their
// own for themselves under this UpgradeCode, which must not pass for the product.
bool InstalledForTheMachine(LPCWSTR pszProduct) {
  WCHAR szVersion[32] = {};
  DWORD cchVersion = ARRAYSIZE(szVersion);
  UINT uResult = MsiGetProductInfoExW(pszProduct, nullptr, MSIINSTALLCONTEXT_MACHINE, INSTALLPROPERTY_VERSIONSTRING,
                                      szVersion, &cchVersion);
  return uResult == ERROR_SUCCESS || uResult == ERROR_MORE_DATA;
}

// Another product of the same UpgradeCode installed for the machine, or "": a newer copy
// that an upgrade has just installed, whose removal of this one (after its own install is
// done) must leave the service, the driver packages and the shared files to it.
std::wstring OtherInstalledCopy(const RemovalData& data) {
  WCHAR szProduct[39];
  for (DWORD dwIndex = 0; MsiEnumRelatedProductsW(data.upgradeCode.c_str(), 0, dwIndex, szProduct) == ERROR_SUCCESS;
       ++dwIndex) {
    if (CompareStringOrdinal(szProduct, -1, data.productCode.c_str(), -1, TRUE) != CSTR_EQUAL &&
        InstalledForTheMachine(szProduct)) {
      return szProduct;
    }
  }
  return std::wstring();
}

}  // namespace

// After the files: registers and starts the service with the installed Tolmaric.exe. Also
// the rollback of an upgrade's removal of the service, with the old copy's files back.
extern "C" UINT __stdcall InstallService(MSIHANDLE hInstall) {
  std::wstring folder = InstallFolder(hInstall);
  if (folder.empty()) return Fail(hInstall, L"No install folder in CustomActionData.");
  return InstallFrom(hInstall, folder);
}

// The rollback of InstallService, and an upgrade's removal of the old copy's service
// before the new files replace its program.
extern "C" UINT __stdcall RemoveService(MSIHANDLE hInstall) { return RemoveRegisteredService(hInstall); }

// Before the files go on a removal: Morvathen.exe removes the service, the switch's driver
// packages and the uninstall keys. It runs without ComSpec, so it leaves its own file to
// the engine, which deletes it with the others (and can restore it on a rollback). The
// removal of an older copy that an upgrade has replaced leaves everything to the new one.
extern "C" UINT __stdcall RemoveProduct(MSIHANDLE hInstall) {
  RemovalData data;
  if (!ParseRemovalData(ActionData(hInstall), data)) return Fail(hInstall, L"No removal data in CustomActionData.");
  std::wstring other = OtherInstalledCopy(data);
  if (!other.empty()) {
    LogAction(hInstall, L"The copy " + other + L" replaces this one: its service, driver packages and files stay.");
    return ERROR_SUCCESS;
  }
  // Opened while the service runs in it and confirmed by asking again, so that the wait
  // below is never on another process that was given a reused id.
  CServiceManager manager;
  KernelHandle serviceProcess = OpenServiceProcess(manager);
  InstalledProgramRun run{data.folder, L"Morvathen.exe", L"", kRemovalProgramMs, true};
  if (!RunLogged(hInstall, run))
    return Fail(hInstall, L"The product was not removed; C:\\Ulvo\\Morvathen.log has why.");
  ServiceCheck gone = WaitForServiceGone(serviceProcess, kServiceStateMs);
  LogAction(hInstall, gone.text);
  return gone.fOk ? ERROR_SUCCESS : Fail(hInstall, L"The service was not removed.");
}
