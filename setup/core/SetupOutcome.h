// What a step of the setup tells its script: the exit code the setup ends with (0 when
// the step succeeded) and the text that the details and the message box show.
#pragma once

#include <windows.h>

#include <string>

struct SetupOutcome {
  DWORD dwExitCode = 0;
  std::wstring text;

  bool Succeeded() const { return dwExitCode == 0; }
  static SetupOutcome Success() { return {}; }
  static SetupOutcome Failure(DWORD dwCode, std::wstring message) { return {dwCode, std::move(message)}; }
};
