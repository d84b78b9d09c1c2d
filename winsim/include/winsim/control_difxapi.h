// Test control of the simulated DIFxAPI: what uninstalling each INF gives (error code,
// restart flag, log events delivered to the registered callback during the call), and a
// record of every uninstall and every callback registration.
#pragma once

#include <string>
#include <vector>

#include <windows.h>

namespace winsim::difxapi {

struct LogEvent {
  int event;  // a DIFXAPI_LOG value
  DWORD error;
  std::wstring description;
};

struct Outcome {
  DWORD result = ERROR_SUCCESS;
  BOOL needReboot = FALSE;
  std::vector<LogEvent> events;  // delivered in order while the uninstall call runs
};
// An INF (compared ignoring case) without an outcome uninstalls with success, no restart
// and no events.
void SetOutcome(const std::wstring& infPath, const Outcome& outcome);

struct UninstallCall {
  std::wstring infPath;
  DWORD flags;
  bool installerInfoGiven;
  bool rebootFlagGiven;
  bool callbackRegistered;  // whether a log callback was registered during the call
};
std::vector<UninstallCall> UninstallCalls();

struct Registration {
  bool callbackGiven;
  void* context;
};
std::vector<Registration> Registrations();

}  // namespace winsim::difxapi
