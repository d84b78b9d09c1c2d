// The product's programs as the setup and Uninstall.exe start them where nobody reads
// what they print (a silent run): by the program's full path, never searched for, in
// the system folder, detached (no console of its own: no window, no console host to
// start), its standard output and error on the null device or on a new file, and the
// wait on its process, which ends the moment the process does.
#pragma once

#include <windows.h>

#include <string>

// A program ended for its silence has this long to be gone.
inline constexpr DWORD kEndedProgramExitMs = 5000;
// How often the output file is looked at while the program runs.
inline constexpr DWORD kOutputLookMs = 1000;

struct ProgramRun {
  enum class Result { Ended, TimedOut, NotStarted };
  Result result;
  DWORD dwExitCode;  // Ended: the program's exit code
  DWORD dwError;     // NotStarted: why
};

// Runs "<program>" <arguments> and waits for it. Without an output file (empty) its
// streams go to the null device and `silenceMs` bounds the whole run; with one, that
// file is made anew (never one that is there already; it goes once the program and the
// setup have closed it) and the program is ended when it wrote nothing to it for
// `silenceMs`.
ProgramRun RunProgram(const std::wstring& program, const std::wstring& arguments, const std::wstring& outputFile,
                      DWORD silenceMs);
