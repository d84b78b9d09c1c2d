#include "CommandTimer.h"

#include "ElapsedTime.h"
#include "RigFailure.h"
#include "RigHandles.h"

#include <vector>

CommandTiming TimeCommand(const std::wstring &commandLine, DWORD timeoutMs)
{
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    rig::FileHandle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inheritable, OPEN_EXISTING, 0, nullptr));
    rig::Check(nul.Valid(), L"opening NUL");
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul.Get();
    startup.hStdOutput = nul.Get();
    startup.hStdError = nul.Get();
    // CreateProcessW may write into the command line it is given.
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(L'\0');
    PROCESS_INFORMATION started{};
    LONGLONG requested = CounterNow();
    rig::Check(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                              &started) != FALSE,
               L"starting " + commandLine);
    rig::KernelHandle process(started.hProcess);
    rig::KernelHandle thread(started.hThread);
    DWORD waited = WaitForSingleObject(process.Get(), timeoutMs);
    LONGLONG ended = CounterNow();
    if (waited == WAIT_TIMEOUT)
        rig::Fail(commandLine + L" has not ended within " + std::to_wstring(timeoutMs) + L" ms", ERROR_TIMEOUT);
    rig::Check(waited == WAIT_OBJECT_0, L"waiting for " + commandLine);
    DWORD exitCode = 0;
    rig::Check(GetExitCodeProcess(process.Get(), &exitCode) != FALSE, L"reading the exit code of " + commandLine);
    return {MillisecondsBetween(requested, ended), exitCode};
}
