// A Tolmaric.exe for test packages whose -install always fails: the Wine scenarios put it
// into a package in place of the real program to show what the setup does when the new
// copy's service cannot be installed. Its -remove is the product's own removal routine,
// so an upgrade gets as far as -install. It never runs as a service. Its -install ends
// with exit code 1, or with the one that RIG_REFUSAL_EXIT_CODE gives (0: a failure that
// its exit code does not tell).
#include <windows.h>

#include "Console.h"
#include "UninstallControlService.h"

#include <cwchar>

int wmain(int argc, wchar_t **argv) {
  if (argc == 2 && (wcscmp(argv[1], L"-remove") == 0 || wcscmp(argv[1], L"/remove") == 0)) {
    UninstallControlService();
    return 0;
  }
  if (argc == 2 && (wcscmp(argv[1], L"-install") == 0 || wcscmp(argv[1], L"/install") == 0)) {
    ConsolePrintW(L"-install refused: this Tolmaric.exe is the rig's, made to fail\n");
    ConsoleFlush();
    wchar_t code[16] = L"";
    DWORD length = GetEnvironmentVariableW(L"RIG_REFUSAL_EXIT_CODE", code, 16);
    return length > 0 && length < 16 ? static_cast<int>(wcstol(code, nullptr, 10)) : 1;
  }
  ConsolePrintW(L"usage: Tolmaric.exe -install | -remove (the rig's, whose -install fails)\n");
  ConsoleFlush();
  return 2;
}
