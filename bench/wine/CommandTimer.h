// Times a program from its start to its end: a command line run as it stands, as a
// management tool runs an uninstall entry's command, with the null device for its
// standard streams so that no reader of ours paces it.
#pragma once

#include <windows.h>

#include <string>

struct CommandTiming {
  double elapsedMs;  // CreateProcessW called until the process has ended
  DWORD exitCode;
};

// Throws RigFailure when the program cannot be started or has not ended within timeoutMs
// (it is then left running).
CommandTiming TimeCommand(const std::wstring &commandLine, DWORD timeoutMs);
