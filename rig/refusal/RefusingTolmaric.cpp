// A Tolmaric.exe for test packages whose -install always fails: the Wine scenarios put it
// into a package in place of the real program to show what the setup does when the new
// copy's service cannot be installed. Its -remove is the product's own removal routine,
// so an upgrade gets as far as -install. It never runs as a service. Its -install ends
// with exit code 1, or with the one that RIG_REFUSAL_EXIT_CODE gives (0: a failure that
// its exit code does not tell). With RIG_REFUSAL_END_SETUP=1 its -install first ends the
// process that started it, as a power loss would end the setup right after the old
// registration went.
#include <windows.h>
#include <tlhelp32.h>

#include "Console.h"
#include "ResourceHolders.h"
#include "UninstallControlService.h"

#include <cwchar>

namespace {

bool IsSet(const wchar_t *name) {
  wchar_t value[4] = L"";
  DWORD length = GetEnvironmentVariableW(name, value, 4);
  return length == 1 && value[0] == L'1';
}

// The process that started this one, ended with exit code 1.
void EndParent() {
  FileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof(entry);
  const DWORD self = GetCurrentProcessId();
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID != self) continue;
    KernelHandle parent(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ParentProcessID));
    if (parent && TerminateProcess(parent.get(), 1)) WaitForSingleObject(parent.get(), 10000);
    return;
  }
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
  if (argc == 2 && (wcscmp(argv[1], L"-remove") == 0 || wcscmp(argv[1], L"/remove") == 0)) {
    UninstallControlService();
    return 0;
  }
  if (argc == 2 && (wcscmp(argv[1], L"-install") == 0 || wcscmp(argv[1], L"/install") == 0)) {
    if (IsSet(L"RIG_REFUSAL_END_SETUP")) EndParent();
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
