// Runs one of the installed programs for a custom action: by its full path in the install
// folder and nothing else (no search of any folder), in the system folder as its current
// folder (never the engine's folder or a temporary one, where others may create files),
// without a window, and waited for a bounded time. Deferred actions without impersonation
// run as SYSTEM, so whatever these programs load or start runs as SYSTEM too.
#pragma once

#include <windows.h>

#include <string>

struct ProgramOutcome {
  // True once the program ended within the time given; then dwExitCode is its exit code.
  bool fEnded = false;
  DWORD dwExitCode = 0;
  // The call that failed and its error code, when it could not be started or waited for;
  // pszFailedCall is null when it started.
  PCWSTR pszFailedCall = nullptr;
  DWORD dwError = ERROR_SUCCESS;
};

struct InstalledProgramRun {
  // The install folder as the engine resolved it (ends in "\"), and the program's name in it.
  std::wstring folder;
  PCWSTR pszProgram = nullptr;
  // The command line's arguments after the quoted program path ("" for none).
  PCWSTR pszArguments = L"";
  DWORD dwTimeoutMs = 0;
  // Started without the ComSpec variable, so that a program that would hand work to the
  // command interpreter after it ends (Morvathen.exe's deletion of itself) does not: the
  // engine removes the file with the rest and can put it back on a rollback.
  bool fWithoutComSpec = false;
};

// The program's full path: folder + name.
std::wstring ProgramPath(const InstalledProgramRun& run);

// Starts the program and waits for it; a program that does not end in time is ended
// (exit code 1) and reported as not ended.
ProgramOutcome RunInstalledProgram(const InstalledProgramRun& run);

// The outcome as one English sentence for the log ("... ended with exit code 0.").
std::wstring DescribeOutcome(const InstalledProgramRun& run, const ProgramOutcome& outcome);
