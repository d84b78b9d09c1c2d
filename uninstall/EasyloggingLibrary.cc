// The uninstaller's own compilation of Easylogging++ (the library's source as Debian
// ships it, unchanged). Its one console write goes through ConsoleLogLine, so that only
// ERROR records are coloured on a colour terminal; the file copy is written before and
// from the plain text, so it stays as it is.
#include "ConsoleLogLine.h"

#define ELPP_CUSTOM_COUT_LINE(logLine) ConsoleLogLine(logLine) << std::flush

#include "easylogging++.cc"
