// The NSIS stack as the plug-in's functions use it: texts in and out (NSIS's variables
// are passed as arguments, as the script expands them, never read raw),
// and the plug-in kept loaded from its first call to the end of the run.
#pragma once

#include <windows.h>
#include <nsis/pluginapi.h>

#include <string>

// What each exported function does first: takes the stack and the variables of this
// call, and has NSIS keep the plug-in loaded until the installer or uninstaller ends, so
// that what it holds (the install folder's handle, the service's process) lives from the
// first call to the last.
void BeginCall(int string_size, LPTSTR variables, stack_t** stacktop, extra_parameters* extra);

// The top of the stack, or empty when it is empty.
std::wstring PopText();
DWORD PopNumber();
void PushText(const std::wstring& text);
void PushNumber(DWORD value);
// Whether the installer or uninstaller runs silently (/S).
bool IsSilent();
