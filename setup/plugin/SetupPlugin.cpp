// The NSIS plug-in over the setup's core: one exported function per step that the
// script hands over, each taking its inputs from the stack or from NSIS's variables and
// leaving its outcome on the stack. An outcome with an exit code leaves its text first
// and the code on top.
#include <windows.h>
#include <nsis/pluginapi.h>

#include <vector>

#include "Administrator.h"
#include "InstallFolderPath.h"
#include "InstalledCopy.h"
#include "InstalledService.h"
#include "NativeMachine.h"
#include "PluginStack.h"
#include "ProductFiles.h"
#include "ProgramRun.h"
#include "SetupSession.h"
#include "WindowsInstallerCopy.h"

// The signature NSIS calls a plug-in's function with.
#define NSIS_FUNCTION(name)                                                                               \
  extern "C" __declspec(dllexport) void name(HWND, int string_size, LPTSTR variables, stack_t** stacktop, \
                                             extra_parameters* extra)

namespace {

void PushOutcome(const SetupOutcome& outcome) {
  PushText(outcome.text);
  PushNumber(outcome.dwExitCode);
}

// Lines for the details: the first on top, under their count.
void PushDetails(const std::vector<std::wstring>& details) {
  for (auto it = details.rbegin(); it != details.rend(); ++it) PushText(*it);
  PushNumber(static_cast<DWORD>(details.size()));
}

}  // namespace

CSetupSession& TheSetupSession() {
  static CSetupSession session;
  return session;
}

// Pushes 1 when the program runs with administrator rights, else 0.
NSIS_FUNCTION(IsAdministrator) {
  BeginCall(string_size, variables, stacktop, extra);
  PushNumber(RunsAsAdministrator() ? 1 : 0);
}

// Pushes 1 when Windows runs natively on an x86-64 processor, else 0.
NSIS_FUNCTION(IsNativeAmd64) {
  BeginCall(string_size, variables, stacktop, extra);
  PushNumber(RunsOnNativeAmd64() ? 1 : 0);
}

// Pushes the ProductCode of the Windows Installer package's installed copy, or "" when
// there is none.
NSIS_FUNCTION(WindowsInstallerCopy) {
  BeginCall(string_size, variables, stacktop, extra);
  PushText(InstalledWindowsInstallerCopy());
}

// Pops the folder NSIS took ($INSTDIR, as the script expands it): whether it is the one
// that the command line's /D= asked for.
NSIS_FUNCTION(FolderOption) {
  BeginCall(string_size, variables, stacktop, extra);
  std::wstring folder = PopText();
  PushOutcome(CheckRequestedFolder(GetCommandLineW(), folder));
}

// Pops the install folder: whether its path is one the product can be installed into
// and removed from.
NSIS_FUNCTION(FolderPath) {
  BeginCall(string_size, variables, stacktop, extra);
  PushOutcome(CheckInstallFolderPath(PopText()));
}

// Pushes "absent", "stopped" or why the installed service did not stop.
NSIS_FUNCTION(StopService) {
  BeginCall(string_size, variables, stacktop, extra);
  ServiceStop stop = TheSetupSession().StopService();
  switch (stop.result) {
    case ServiceStop::Result::Absent:
      PushText(L"absent");
      break;
    case ServiceStop::Result::Stopped:
      PushText(L"stopped");
      break;
    case ServiceStop::Result::NotStopped:
    default:
      PushText(stop.why);
      break;
  }
}

// Pushes "gone", or why the service is still registered.
NSIS_FUNCTION(ServiceGone) {
  BeginCall(string_size, variables, stacktop, extra);
  PushText(TheSetupSession().WaitServiceGone());
}

// Pops the program's path; pushes "running", or why the service does not run from it.
NSIS_FUNCTION(ServiceRunningFrom) {
  BeginCall(string_size, variables, stacktop, extra);
  PushText(TheSetupSession().WaitServiceRunningFrom(PopText()));
}

NSIS_FUNCTION(HoldServiceProcess) {
  BeginCall(string_size, variables, stacktop, extra);
  TheSetupSession().HoldServiceProcess();
}

// Waits a bounded time for the held service process to end, then lets it go.
NSIS_FUNCTION(WaitForServiceProcess) {
  BeginCall(string_size, variables, stacktop, extra);
  TheSetupSession().WaitForServiceProcess(kServiceProcessExitMs);
}

NSIS_FUNCTION(ReleaseServiceProcess) {
  BeginCall(string_size, variables, stacktop, extra);
  TheSetupSession().ReleaseServiceProcess();
}

// Pops the install folder: taken, secured and held (text, code).
NSIS_FUNCTION(PrepareFolder) {
  BeginCall(string_size, variables, stacktop, extra);
  PushOutcome(TheSetupSession().PrepareFolder(PopText()));
}

// Right before NSIS writes the files.
NSIS_FUNCTION(BeginWriting) {
  BeginCall(string_size, variables, stacktop, extra);
  TheSetupSession().BeginWriting();
}

// Pops the path of a file that NSIS has just written: it is hashed while NSIS goes on.
NSIS_FUNCTION(FileWritten) {
  BeginCall(string_size, variables, stacktop, extra);
  TheSetupSession().FileWritten(PopText());
}

// Pops the install folder: an upgrade's leftover settled (details, then text, code).
NSIS_FUNCTION(SettleLeftover) {
  BeginCall(string_size, variables, stacktop, extra);
  std::vector<std::wstring> details;
  SetupOutcome outcome = TheSetupSession().SettleLeftover(PopText(), details);
  PushDetails(details);
  PushOutcome(outcome);
}

// Pops the install folder and the installed copy's folder (its entry's InstallLocation):
// the installed files kept aside (details, then "kept" or why).
NSIS_FUNCTION(KeepAside) {
  BeginCall(string_size, variables, stacktop, extra);
  std::wstring folder = PopText();
  std::wstring oldFolder = PopText();
  std::vector<std::wstring> details;
  std::wstring result = TheSetupSession().KeepAside(folder, oldFolder, details);
  PushDetails(details);
  PushText(result);
}

// Pops the install folder, then a name and its SHA-256 for each file the package
// writes: whether each written file is the one the package carries (text, code).
NSIS_FUNCTION(VerifyFiles) {
  BeginCall(string_size, variables, stacktop, extra);
  std::wstring folder = PopText();
  std::vector<ShippedFile> files;
  for (size_t i = 0; i < ShippedFileNames().size(); ++i) {
    ShippedFile file;
    file.name = PopText();
    file.sha256 = PopText();
    files.push_back(file);
  }
  PushOutcome(TheSetupSession().VerifyFiles(folder, files));
}

NSIS_FUNCTION(RecordCreatedFolders) {
  BeginCall(string_size, variables, stacktop, extra);
  PushOutcome(TheSetupSession().RecordCreatedFolders());
}

// Pops the install folder: the installed copy's files back; pushes what was not put
// back, for the details, or "".
NSIS_FUNCTION(RollBackFiles) {
  BeginCall(string_size, variables, stacktop, extra);
  std::wstring folder = PopText();
  std::wstring names;
  for (const std::wstring& name : TheSetupSession().RollBackFiles()) names += L" " + name;
  if (!names.empty()) {
    names = L"Not put back:" + names + L" (the installed copy's files stay in " +
            InFolder(folder, kKeptAsideFolderName) + L").";
  }
  PushText(names);
}

NSIS_FUNCTION(RestoreCreatedFolders) {
  BeginCall(string_size, variables, stacktop, extra);
  PushOutcome(TheSetupSession().RestoreCreatedFolders());
}

// Pops the install folder: what was kept aside goes, after a move the old copy too
// (details).
NSIS_FUNCTION(FinishInstall) {
  BeginCall(string_size, variables, stacktop, extra);
  std::vector<std::wstring> details;
  TheSetupSession().FinishInstall(PopText(), details);
  PushDetails(details);
}

NSIS_FUNCTION(ReleaseFolder) {
  BeginCall(string_size, variables, stacktop, extra);
  TheSetupSession().ReleaseFolder();
}

// Pops the program's path, its arguments, a file for what it prints ("": the null
// device) and the silence it may keep in ms; pushes its exit code, "timeout" when it
// was ended for its silence, or "error" when it did not start.
NSIS_FUNCTION(RunProgram) {
  BeginCall(string_size, variables, stacktop, extra);
  std::wstring program = PopText();
  std::wstring arguments = PopText();
  std::wstring output = PopText();
  DWORD silenceMs = PopNumber();
  ProgramRun run = RunProgram(program, arguments, output, silenceMs);
  switch (run.result) {
    case ProgramRun::Result::Ended:
      PushNumber(run.dwExitCode);
      break;
    case ProgramRun::Result::TimedOut:
      PushText(L"timeout");
      break;
    case ProgramRun::Result::NotStarted:
    default:
      PushText(L"error");
      break;
  }
}

// Uninstall.exe: pops the install folder; held for the removal (text, code).
NSIS_FUNCTION(HoldFolderForRemoval) {
  BeginCall(string_size, variables, stacktop, extra);
  PushOutcome(TheSetupSession().HoldFolderForRemoval(PopText()));
}

// Pops the install folder: Morvathen.exe, once it has ended, and the DIFXAPI.dll it
// loaded, deleted (text, code).
NSIS_FUNCTION(DeleteRemoverFiles) {
  BeginCall(string_size, variables, stacktop, extra);
  PushOutcome(TheSetupSession().DeleteFiles(PopText(), {L"Morvathen.exe", L"DIFXAPI.dll"}));
}

// Pops the install folder: Tolmaric.exe, once the service is gone, and what an upgrade
// cut short kept aside, deleted (text, code).
NSIS_FUNCTION(DeleteServiceFiles) {
  BeginCall(string_size, variables, stacktop, extra);
  PushOutcome(TheSetupSession().DeleteFiles(PopText(), {L"Tolmaric.exe", kKeptAsideFolderName, kWriteProbeName}));
}

// Pops the install folder and the folder this program runs from ($EXEDIR): its own file
// and the folders deleted, or left to a hidden interpreter (text, code).
NSIS_FUNCTION(DeleteUninstaller) {
  BeginCall(string_size, variables, stacktop, extra);
  std::wstring folder = PopText();
  std::wstring runsFrom = PopText();
  PushOutcome(TheSetupSession().DeleteUninstaller(folder, IsSameFolder(runsFrom, folder)));
}
