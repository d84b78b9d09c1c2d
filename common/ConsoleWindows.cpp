// Console output on Windows: the C runtime's own printf family on standard output.
#include "Console.h"

#include <cstdarg>
#include <cstdio>
#include <cwchar>

void ConsolePrintW(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  vwprintf(format, args);
  va_end(args);
}

void ConsolePrintA(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
}

void ConsoleFlush() { fflush(stdout); }
