// The console copy of a log record, as the uninstaller's compilation of Easylogging++
// writes it.
#pragma once

#include <string>

// On a colour terminal the library wraps every record's console copy in a colour and a
// reset. Only an ERROR record is shown coloured (red, exactly as the library writes it);
// the cyan of an INFO record is dropped, so that the line and the text after it come out
// plain. Everything else passes unchanged.
std::string ConsoleLogLine(const std::string& line);
