// The product's uninstall entry as Apps & features and management tools use it: one of
// its commands run as the value stands.
#pragma once

#include <windows.h>

#include <string>

namespace rig {

// Reads the command line in the value (UninstallString or QuietUninstallString) of
// HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Sarnelix, starts it with
// CreateProcessW as it stands and waits for the process. Returns false when it has not
// ended within timeoutMs (the process is left running); exitCode is its exit code.
bool RunUninstallCommand(const std::wstring &valueName, DWORD timeoutMs, DWORD &exitCode);

}  // namespace rig
