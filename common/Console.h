// Console output of both programs. Wide and 8-bit texts go to standard output through
// this one module, so that both reach the terminal in the order they were written
// (a C runtime stream cannot always mix the two) and tests can capture them.
#pragma once

// Prints like wprintf: %ls takes a wide string, and DWORD values printed with %lx/%lu
// are cast to unsigned long by the caller.
void ConsolePrintW(const wchar_t* format, ...);
// Prints like printf.
void ConsolePrintA(const char* format, ...);
void ConsoleFlush();
