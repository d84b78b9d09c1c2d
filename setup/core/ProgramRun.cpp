#include "ProgramRun.h"

#include <vector>

#include "ResourceHolders.h"

namespace {

constexpr WCHAR kNullDevice[] = L"NUL";

// The system folder, for the program's working folder: a program it starts by a bare
// name, or a library it looks for in its working folder, is then one of Windows'.
std::wstring SystemFolder() {
  WCHAR szFolder[MAX_PATH] = {};
  UINT cch = GetSystemDirectoryW(szFolder, MAX_PATH);
  return cch != 0 && cch < MAX_PATH ? std::wstring(szFolder, cch) : std::wstring();
}

ProgramRun NotStarted(DWORD dwError) { return {ProgramRun::Result::NotStarted, 0, dwError}; }

// Waits for the process, at most `silenceMs` in all without an output file, else until
// the file has not grown for that long. True when the process ended.
bool WaitWhileItSpeaks(HANDLE hProcess, HANDLE hOutput, bool fWatchOutput, DWORD silenceMs) {
  if (!fWatchOutput) return WaitForSingleObject(hProcess, silenceMs) == WAIT_OBJECT_0;
  LONGLONG llLastSize = 0;
  DWORD dwSilentMs = 0;
  for (;;) {
    DWORD dwWait = WaitForSingleObject(hProcess, kOutputLookMs);
    if (dwWait == WAIT_OBJECT_0) return true;
    if (dwWait != WAIT_TIMEOUT) return false;
    LARGE_INTEGER size = {};
    if (GetFileSizeEx(hOutput, &size) && size.QuadPart != llLastSize) {
      llLastSize = size.QuadPart;
      dwSilentMs = 0;
    } else {
      dwSilentMs += kOutputLookMs;
    }
    if (dwSilentMs >= silenceMs) return false;
  }
}

}  // namespace

ProgramRun RunProgram(const std::wstring& program, const std::wstring& arguments, const std::wstring& outputFile,
                      DWORD silenceMs) {
  const std::wstring systemFolder = SystemFolder();
  if (systemFolder.empty()) return NotStarted(GetLastError());
  // The one handle the program inherits on purpose: its standard output and error.
  SECURITY_ATTRIBUTES inherited = {sizeof(inherited), nullptr, TRUE};
  const bool fWatchOutput = !outputFile.empty();
  FileHandle output(
      fWatchOutput ? CreateFileW(outputFile.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherited, CREATE_NEW,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr)
                   : CreateFileW(kNullDevice, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 &inherited, OPEN_EXISTING, 0, nullptr));
  if (!output) return NotStarted(GetLastError());

  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = output.get();
  startup.hStdError = output.get();
  PROCESS_INFORMATION info = {};
  std::wstring line = L"\"" + program + L"\"";
  if (!arguments.empty()) line += L" " + arguments;
  // CreateProcessW may write into the command line.
  std::vector<WCHAR> commandLine(line.begin(), line.end());
  commandLine.push_back(L'\0');
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr,
                      systemFolder.c_str(), &startup, &info)) {
    return NotStarted(GetLastError());
  }
  KernelHandle process(info.hProcess);
  CloseHandle(info.hThread);

  if (WaitWhileItSpeaks(process.get(), output.get(), fWatchOutput, silenceMs)) {
    DWORD dwExitCode = 0;
    if (!GetExitCodeProcess(process.get(), &dwExitCode)) return NotStarted(GetLastError());
    return {ProgramRun::Result::Ended, dwExitCode, 0};
  }
  // Silent for too long (or the wait itself failed): the program is ended, and the
  // caller goes on once it is gone.
  TerminateProcess(process.get(), 1);
  WaitForSingleObject(process.get(), kEndedProgramExitMs);
  return {ProgramRun::Result::TimedOut, 0, 0};
}
