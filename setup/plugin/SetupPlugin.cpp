// The NSIS plug-in over the setup's core: one exported function per step that the
// script hands over, each taking its inputs from the stack or from NSIS's variables and
// leaving its outcome on the stack. An outcome with an exit code leaves its text first
// and the code on top.
#include <windows.h>
#include <nsis/pluginapi.h>

#include "InstallFolderPath.h"
#include "InstalledService.h"
#include "PluginStack.h"
#include "SetupSession.h"

// The signature NSIS calls a plug-in's function with.
#define NSIS_FUNCTION(name)                                                                               \
  extern "C" __declspec(dllexport) void name(HWND, int string_size, LPTSTR variables, stack_t** stacktop, \
                                             extra_parameters* extra)

namespace {

void PushOutcome(const SetupOutcome& outcome) {
  PushText(outcome.text);
  PushNumber(outcome.dwExitCode);
}

}  // namespace

CSetupSession& TheSetupSession() {
  static CSetupSession session;
  return session;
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
  ServiceStop stop = StopInstalledService();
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
  PushText(WaitServiceGone());
}

// Pops the program's path; pushes "running", or why the service does not run from it.
NSIS_FUNCTION(ServiceRunningFrom) {
  BeginCall(string_size, variables, stacktop, extra);
  PushText(WaitServiceRunningFrom(PopText()));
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
