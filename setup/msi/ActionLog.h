// What the package's custom actions write into the Windows Installer log (the /l*v file,
// and the engine's own log when logging is on): one line per step and per failure, so an
// administrator reads why an install or a removal ended with 1603.
#pragma once

#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include <string>

// One line "Tolmaric: <text>" as an information message of the running install.
void LogAction(MSIHANDLE hInstall, const std::wstring& text);

// The text of a Windows error code: "<code in decimal> (0x<eight hex digits>)".
std::wstring ErrorText(DWORD dwError);
