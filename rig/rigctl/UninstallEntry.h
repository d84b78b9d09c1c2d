// The product's uninstall entry as Apps & features and management tools use it: one of
// its commands run as the value stands; and any command line run as it stands, for
// those that no argument list of Wine's passes unchanged (blanks, & ^ ! ( ) , = and
// letters beyond ASCII in a folder given with /D=).
#pragma once

#include <windows.h>

#include <string>

namespace rig {

// Reads the command line in the value (UninstallString or QuietUninstallString) of
// HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Sarnelix, starts it with
// CreateProcessW as it stands and waits for the process. Returns false when it has not
// ended within timeoutMs (the process is left running); exitCode is its exit code.
bool RunUninstallCommand(const std::wstring &valueName, DWORD timeoutMs, DWORD &exitCode);

// Reads a command line from a file (UTF-8, one line; a line end after it is dropped) and
// runs it as RunUninstallCommand does.
bool RunCommandLineFile(const std::wstring &path, DWORD timeoutMs, DWORD &exitCode);

}  // namespace rig
