/*
 * Runs a command line as a child process and measures its wall time. The counter is read right
 * before the process is created and right after the wait for its end, so opening NUL and checking
 * the outcome fall outside the interval. Failures leave through the rig's failure calls, so a
 * returned timing belongs to a process that has ended.
 */
#include "CommandTimer.h"

#include "ElapsedTime.h"
#include "ResourceHolders.h"
#include "RigFailure.h"

#include <vector>

CommandTiming TimeCommand(const std::wstring &commandLine, DWORD timeoutMs) {
  // The child can use the handle only if it is inheritable and CreateProcessW is also told to
  // inherit handles.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  FileHandle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                             OPEN_EXISTING, 0, nullptr));
  rig::Check(nul.valid(), L"opening NUL");
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul.get();
  startup.hStdOutput = nul.get();
  startup.hStdError = nul.get();
  // CreateProcessW may write into the command line it is given.
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(L'\0');
  PROCESS_INFORMATION started{};
  LONGLONG requested = CounterNow();
  rig::Check(
      CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started) != FALSE,
      L"starting " + commandLine);
  KernelHandle process(started.hProcess);
  KernelHandle thread(started.hThread);
  DWORD waited = WaitForSingleObject(process.get(), timeoutMs);
  LONGLONG ended = CounterNow();
  // A wait that times out sets no last error, so ERROR_TIMEOUT is passed explicitly.
  if (waited == WAIT_TIMEOUT)
    rig::Fail(commandLine + L" has not ended within " + std::to_wstring(timeoutMs) + L" ms", ERROR_TIMEOUT);
  rig::Check(waited == WAIT_OBJECT_0, L"waiting for " + commandLine);
  DWORD exitCode = 0;
  rig::Check(GetExitCodeProcess(process.get(), &exitCode) != FALSE, L"reading the exit code of " + commandLine);
  return {MillisecondsBetween(requested, ended), exitCode};
}
