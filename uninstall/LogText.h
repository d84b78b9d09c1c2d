// UTF-16 text for the log, converted to the ANSI code page by the uninstaller itself.
#pragma once

#include <windows.h>

#include <string>

// The log library's own conversion reads past its buffer when a text holds a character
// that the C runtime's "C" locale cannot convert (a program renamed with letters outside
// ASCII, a description in another script). Converted here, every character comes out in
// the ANSI code page, '?' where it has none; ASCII text is unchanged. A null pointer
// gives the library's own text for one.
std::string LogText(LPCWSTR pszText);
