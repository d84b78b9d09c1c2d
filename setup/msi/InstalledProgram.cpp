#include "InstalledProgram.h"

#include <vector>

#include "ActionLog.h"
#include "ResourceHolders.h"

namespace {

bool StartsWithComSpec(const WCHAR* pszEntry) {
  static constexpr WCHAR kName[] = L"COMSPEC=";
  for (size_t i = 0; kName[i] != L'\0'; ++i) {
    WCHAR c = pszEntry[i];
    if (c >= L'a' && c <= L'z') c = static_cast<WCHAR>(c - L'a' + L'A');
    if (c != kName[i]) return false;
  }
  return true;
}

// This process's environment without ComSpec, as a block CreateProcessW takes (entries,
// each ended by a null, then one more null). Empty when the environment cannot be read.
std::vector<WCHAR> EnvironmentWithoutComSpec() {
  std::vector<WCHAR> block;
  LPWCH pEnvironment = GetEnvironmentStringsW();
  if (pEnvironment == nullptr) return block;
  for (const WCHAR* pszEntry = pEnvironment; *pszEntry != L'\0';) {
    size_t cch = wcslen(pszEntry) + 1;
    if (!StartsWithComSpec(pszEntry)) block.insert(block.end(), pszEntry, pszEntry + cch);
    pszEntry += cch;
  }
  FreeEnvironmentStringsW(pEnvironment);
  if (block.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

}  // namespace

std::wstring ProgramPath(const InstalledProgramRun& run) { return run.folder + run.pszProgram; }

ProgramOutcome RunInstalledProgram(const InstalledProgramRun& run) {
  ProgramOutcome outcome;
  std::wstring path = ProgramPath(run);
  // The quoted path is the program's name for itself; the application name given apart
  // is what Windows starts, so no part of a path with blanks is taken for a program.
  std::wstring commandLine = L"\"" + path + L"\"";
  if (run.pszArguments[0] != L'\0') commandLine += std::wstring(L" ") + run.pszArguments;

  WCHAR szSystemFolder[MAX_PATH];
  UINT cchSystem = GetSystemDirectoryW(szSystemFolder, MAX_PATH);
  if (cchSystem == 0 || cchSystem >= MAX_PATH) {
    outcome.pszFailedCall = L"GetSystemDirectory";
    outcome.dwError = GetLastError();
    return outcome;
  }

  std::vector<WCHAR> environment;
  if (run.fWithoutComSpec) {
    environment = EnvironmentWithoutComSpec();
    if (environment.empty()) {
      outcome.pszFailedCall = L"GetEnvironmentStrings";
      outcome.dwError = GetLastError();
      return outcome;
    }
  }

  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  std::vector<WCHAR> mutableCommandLine(commandLine.begin(), commandLine.end());
  mutableCommandLine.push_back(L'\0');
  DWORD dwFlags = CREATE_NO_WINDOW | (run.fWithoutComSpec ? CREATE_UNICODE_ENVIRONMENT : 0);
  if (!CreateProcessW(path.c_str(), mutableCommandLine.data(), nullptr, nullptr, FALSE, dwFlags,
                      run.fWithoutComSpec ? environment.data() : nullptr, szSystemFolder, &startup, &process)) {
    outcome.pszFailedCall = L"CreateProcess";
    outcome.dwError = GetLastError();
    return outcome;
  }
  KernelHandle processHandle(process.hProcess);
  KernelHandle threadHandle(process.hThread);

  DWORD dwWait = WaitForSingleObject(processHandle.get(), run.dwTimeoutMs);
  if (dwWait != WAIT_OBJECT_0) {
    outcome.pszFailedCall = dwWait == WAIT_TIMEOUT ? nullptr : L"WaitForSingleObject";
    outcome.dwError = dwWait == WAIT_TIMEOUT ? ERROR_TIMEOUT : GetLastError();
    // Not left running behind the engine, which goes on or rolls back without it.
    TerminateProcess(processHandle.get(), 1);
    WaitForSingleObject(processHandle.get(), 5000);
    return outcome;
  }
  if (!GetExitCodeProcess(processHandle.get(), &outcome.dwExitCode)) {
    outcome.pszFailedCall = L"GetExitCodeProcess";
    outcome.dwError = GetLastError();
    return outcome;
  }
  outcome.fEnded = true;
  return outcome;
}

std::wstring DescribeOutcome(const InstalledProgramRun& run, const ProgramOutcome& outcome) {
  std::wstring program = L"\"" + ProgramPath(run) + L"\"";
  if (run.pszArguments[0] != L'\0') program += std::wstring(L" ") + run.pszArguments;
  if (outcome.fEnded) return program + L" ended with exit code " + std::to_wstring(outcome.dwExitCode) + L".";
  if (outcome.pszFailedCall == nullptr) {
    return program + L" did not end within " + std::to_wstring(run.dwTimeoutMs / 1000) + L" s and was ended.";
  }
  return program + L" was not run: " + outcome.pszFailedCall + L" failed with " + ErrorText(outcome.dwError) + L".";
}
