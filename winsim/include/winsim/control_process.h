// Test control of simulated processes. A process lives in virtual time: it is started
// (by CreateProcessW, or by a test as a running process such as a service's), it ends
// when its script says so, or when it is ended, and a wait on it advances the virtual
// clock (winsim::VirtualTimeMs) by what it waited instead of waiting. Every process
// handle is a live resource of the kind kProcess; the thread handle CreateProcessW
// returns is one of the kind kThread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <windows.h>

namespace winsim::resource {
inline constexpr const char* kProcess = "process";
}  // namespace winsim::resource

namespace winsim::process {

// Runs until it is ended (TerminateProcess, EndProcess), however long it is waited for.
inline constexpr ULONGLONG kUntilEnded = ~0ull;

// What a program does once CreateProcessW has started it.
struct ProgramScript {
  DWORD startError = 0;  // nonzero: CreateProcessW fails with it and nothing starts
  ULONGLONG runsMs = 0;  // virtual time from its start to its end
  DWORD exitCode = 0;
  // What it writes to the standard output it was given: each text at its time since the
  // start, written as a wait on the process reaches that time (texts after its end are
  // never written).
  struct Output {
    ULONGLONG atMs;
    std::string text;
  };
  std::vector<Output> output;
  // What it has done by its end (a -install that registers the service, say): called on
  // the thread that sees it end, outside winsim's locks, before the wait returns.
  std::function<void()> atEnd;
};

// The script of the program whose application name (a full path, compared without
// regard to case) CreateProcessW is given; the latest one for a path holds.
void ScriptProgram(const std::wstring& applicationName, ProgramScript script);

// One CreateProcessW call that started a program, as it was made.
struct ProcessStart {
  std::wstring applicationName;
  std::wstring commandLine;
  DWORD creationFlags;
  bool inheritHandles;
  std::wstring currentDirectory;  // empty for a null one
  bool environmentGiven;
  // What it inherited when no environment was given: "name=value" texts.
  std::vector<std::wstring> environment;
  DWORD startupFlags;
  HANDLE standardInput;
  HANDLE standardOutput;
  HANDLE standardError;
  DWORD processId;
};
std::vector<ProcessStart> Starts();

// A process that runs until it is ended, as a service's; returns its id.
DWORD AddRunningProcess(const std::wstring& image);
// Ends a running process now, with the exit code, as if it had returned.
void EndProcess(DWORD processId, DWORD exitCode);
// Has the process end `ms` of virtual time from now.
void EndProcessAfter(DWORD processId, ULONGLONG ms);
// Once the process has ended and its last handle is closed, another process, running
// until it is ended, takes its id at once: what Windows may do with a free id.
void ReuseIdWhenFree(DWORD processId, const std::wstring& image);
// The image of the process that has the id now, empty when none has it.
std::wstring ImageOf(DWORD processId);
bool IsRunning(DWORD processId);
// Every process TerminateProcess ended, by id, in order.
std::vector<DWORD> Terminated();
// Every wait on a process, in order: the id and the time-out it was given.
struct ProcessWait {
  DWORD processId;
  DWORD ms;
  bool operator==(const ProcessWait& other) const { return processId == other.processId && ms == other.ms; }
};
std::vector<ProcessWait> Waits();

}  // namespace winsim::process
