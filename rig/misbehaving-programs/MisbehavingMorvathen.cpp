// A Morvathen.exe for test packages that misbehaves as the environment variable
// RIG_MORVATHEN tells it, so that the Wine scenarios can show what Uninstall.exe does with
// a removal that fails, hangs or takes its time:
//   fail  prints a line and ends with exit code 7;
//   hang  prints a line and then nothing, and never ends;
//   slow  prints a line every half second for five seconds, then removes the service with
//         the product's own removal routine and ends with 0 (the rest it leaves to
//         Uninstall.exe).
// Without the variable it prints its usage and ends with 2.
#include <windows.h>

#include "Console.h"
#include "UninstallControlService.h"

#include <cwchar>

namespace {

constexpr int kSlowLines = 10;
constexpr DWORD kSlowLineIntervalMs = 500;

}  // namespace

int wmain() {
  wchar_t mode[16] = L"";
  DWORD length = GetEnvironmentVariableW(L"RIG_MORVATHEN", mode, ARRAYSIZE(mode));
  if (length == 0 || length >= ARRAYSIZE(mode)) {
    ConsolePrintW(L"usage: RIG_MORVATHEN=fail|hang|slow Morvathen.exe (the rig's, which misbehaves)\n");
    return 2;
  }
  if (wcscmp(mode, L"fail") == 0) {
    ConsolePrintW(L"the rig's Morvathen.exe fails\n");
    return 7;
  }
  if (wcscmp(mode, L"hang") == 0) {
    ConsolePrintW(L"the rig's Morvathen.exe hangs\n");
    for (;;) Sleep(INFINITE);
  }
  if (wcscmp(mode, L"slow") == 0) {
    for (int line = 1; line <= kSlowLines; ++line) {
      ConsolePrintW(L"the rig's Morvathen.exe is slow (%d of %d)\n", line, kSlowLines);
      Sleep(kSlowLineIntervalMs);
    }
    UninstallControlService();
    return 0;
  }
  ConsolePrintW(L"RIG_MORVATHEN=%ls: not fail, hang or slow\n", mode);
  return 2;
}
