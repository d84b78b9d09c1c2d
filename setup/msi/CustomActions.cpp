// The package's deferred custom actions, run by the engine as SYSTEM (no impersonation).
// Each takes the install folder from CustomActionData (set from the engine's own folder,
// which no command line can change) and answers ERROR_SUCCESS or ERROR_INSTALL_FAILURE,
// which fails the install with 1603 and rolls it back; every step and the reason of a
// failure go into the install's log.
#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include <string>

#include "ActionLog.h"
#include "InstalledProgram.h"
#include "ServiceWatch.h"

namespace {

// Tolmaric.exe -install registers and starts the service and ends; -remove stops it (at
// most 30 s) and deletes it.
constexpr DWORD kServiceProgramMs = 60 * 1000;
// How long a starting service may take to report RUNNING, and a removed one to go.
constexpr DWORD kServiceStateMs = 30 * 1000;
// Morvathen.exe stops the service, uninstalls the switch's driver packages and deletes
// the uninstall keys.
constexpr DWORD kRemovalProgramMs = 120 * 1000;

// The install folder as CustomActionData carries it, ending in "\"; empty when missing
// or not a full path.
std::wstring InstallFolder(MSIHANDLE hInstall) {
  WCHAR szEmpty[1] = L"";
  DWORD cch = 0;
  if (MsiGetPropertyW(hInstall, L"CustomActionData", szEmpty, &cch) != ERROR_MORE_DATA) return std::wstring();
  std::wstring folder(cch + 1, L'\0');
  cch = static_cast<DWORD>(folder.size());
  if (MsiGetPropertyW(hInstall, L"CustomActionData", folder.data(), &cch) != ERROR_SUCCESS) return std::wstring();
  folder.resize(cch);
  bool fFullPath = folder.size() > 3 && folder[1] == L':' && folder[2] == L'\\' && folder.back() == L'\\';
  return fFullPath ? folder : std::wstring();
}

UINT Fail(MSIHANDLE hInstall, const std::wstring& text) {
  LogAction(hInstall, text);
  return ERROR_INSTALL_FAILURE;
}

// Runs a program of the folder and logs how it ended; true when it ended with 0.
bool RunLogged(MSIHANDLE hInstall, const ProgramRun& run) {
  ProgramOutcome outcome = RunInstalledProgram(run);
  LogAction(hInstall, DescribeOutcome(run, outcome));
  return outcome.fEnded && outcome.dwExitCode == 0;
}

// -install, then the check that counts the install done: the service registered for this
// folder's Tolmaric.exe and RUNNING (a missing switch device stops it at once).
UINT InstallFrom(MSIHANDLE hInstall, const std::wstring& folder) {
  ProgramRun run{folder, L"Tolmaric.exe", L"-install", kServiceProgramMs, false};
  if (!RunLogged(hInstall, run)) return Fail(hInstall, L"The service was not installed.");
  ServiceCheck running = WaitForRunningService(ProgramPath(run), kServiceStateMs);
  LogAction(hInstall, running.text);
  return running.fOk ? ERROR_SUCCESS : Fail(hInstall, L"The service was not installed.");
}

// -remove, then the wait until the service is gone and its process has ended, so that the
// engine can replace or remove Tolmaric.exe.
UINT RemoveFrom(MSIHANDLE hInstall, const std::wstring& folder) {
  KernelHandle serviceProcess = OpenServiceProcess();
  ProgramRun run{folder, L"Tolmaric.exe", L"-remove", kServiceProgramMs, false};
  RunLogged(hInstall, run);
  ServiceCheck gone = WaitForServiceGone(serviceProcess, kServiceStateMs);
  LogAction(hInstall, gone.text);
  return gone.fOk ? ERROR_SUCCESS : Fail(hInstall, L"The service was not removed.");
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
// before its files are replaced: the program's own -remove.
extern "C" UINT __stdcall RemoveService(MSIHANDLE hInstall) {
  std::wstring folder = InstallFolder(hInstall);
  if (folder.empty()) return Fail(hInstall, L"No install folder in CustomActionData.");
  return RemoveFrom(hInstall, folder);
}

// Before the files go on a removal: Morvathen.exe removes the service, the switch's driver
// packages and the uninstall keys. It runs without ComSpec, so it leaves its own file to
// the engine, which deletes it with the others (and can restore it on a rollback).
extern "C" UINT __stdcall RemoveProduct(MSIHANDLE hInstall) {
  std::wstring folder = InstallFolder(hInstall);
  if (folder.empty()) return Fail(hInstall, L"No install folder in CustomActionData.");
  KernelHandle serviceProcess = OpenServiceProcess();
  ProgramRun run{folder, L"Morvathen.exe", L"", kRemovalProgramMs, true};
  if (!RunLogged(hInstall, run))
    return Fail(hInstall, L"The product was not removed; C:\\Ulvo\\Morvathen.log has why.");
  ServiceCheck gone = WaitForServiceGone(serviceProcess, kServiceStateMs);
  LogAction(hInstall, gone.text);
  return gone.fOk ? ERROR_SUCCESS : Fail(hInstall, L"The service was not removed.");
}
