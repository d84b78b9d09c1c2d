// The console line of a call that failed, as both programs print it.
#pragma once

#include <windows.h>

// Prints "<pszCall> failed w/err 0x<dwError in eight hex digits>" and a line end.
void ConsolePrintFailure(LPCWSTR pszCall, DWORD dwError);
