// Console output on Windows: the C runtime's own printf family on standard output.
// Every text is flushed at once: when standard output is a file or a pipe (a service's
// is), the C runtime would otherwise hold it back until the process ends.
#include "Console.h"

#include <cstdarg>
#include <cstdio>
#include <cwchar>

void ConsolePrintW(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  vwprintf(format, args);
  va_end(args);
  fflush(stdout);
}

void ConsolePrintA(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  fflush(stdout);
}

void ConsoleFlush() { fflush(stdout); }
