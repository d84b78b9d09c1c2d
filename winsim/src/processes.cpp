// Processes in virtual time: the programs that CreateProcessW starts follow the scripts
// that tests give for them, and processes that a test starts (a service's) run until
// they are ended. A wait on one process advances the virtual clock by what it waited,
// and ends the process when its time comes within the wait. An id stays taken while the
// process runs or any handle to it is open, as on Windows.
#include <windows.h>

#include <map>
#include <memory>
#include <mutex>

#include "internal.h"
#include "kernel_objects.h"
#include "winsim/control_process.h"

namespace {

using winsim::process::kUntilEnded;

struct ProcessRecord {
  DWORD id;
  std::wstring image;
  bool running = true;
  DWORD exitCode = STILL_ACTIVE;
  ULONGLONG endsAt = kUntilEnded;  // virtual time
  std::function<void()> atEnd;
  ULONGLONG startedAt = 0;
  std::vector<winsim::process::ProgramScript::Output> output;
  size_t written = 0;  // how many of `output` are written
  HANDLE standardOutput = nullptr;
  int openHandles = 0;
  bool gone = false;  // ended with no handle left: its id is free
};

// The process the code under test runs in: always running, never waited for to its end.
constexpr DWORD kThisProcessId = 0x104;

struct ProcessTable {
  ProcessTable();
  std::mutex lock;
  std::map<std::wstring, winsim::process::ProgramScript> scripts;  // by lower-case path
  std::map<DWORD, std::shared_ptr<ProcessRecord>> byId;            // what each id names now
  std::map<DWORD, std::wstring> reuse;                             // id -> image of the next holder
  std::vector<winsim::process::ProcessStart> starts;
  std::vector<DWORD> terminated;
  std::vector<winsim::process::ProcessWait> waits;
  DWORD nextId = 4000;
};

// Under the table's lock.
std::shared_ptr<ProcessRecord> NewProcess(ProcessTable& t, DWORD id, const std::wstring& image);

ProcessTable::ProcessTable() { NewProcess(*this, kThisProcessId, L"this process"); }

ProcessTable& Table() {
  static ProcessTable table;
  return table;
}

void ResetProcesses() {
  ProcessTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  t.scripts.clear();
  t.byId.clear();
  t.reuse.clear();
  t.starts.clear();
  t.terminated.clear();
  t.waits.clear();
  t.nextId = 4000;
  NewProcess(t, kThisProcessId, L"this process");
}
WINSIM_ON_RESET(ResetProcesses);

// Under the table's lock.
std::shared_ptr<ProcessRecord> NewProcess(ProcessTable& t, DWORD id, const std::wstring& image) {
  auto record = std::make_shared<ProcessRecord>();
  record->id = id;
  record->image = image;
  t.byId[id] = record;
  return record;
}

// Under the table's lock: a process that has ended and has no handle left frees its
// id, which a scripted reuse takes at once.
void FreeIdIfDone(ProcessTable& t, ProcessRecord& record) {
  if (record.running || record.openHandles > 0 || record.gone) return;
  record.gone = true;
  const DWORD id = record.id;
  auto found = t.byId.find(id);
  // The table may hold the last reference: the record is not touched after this.
  std::shared_ptr<ProcessRecord> keep;
  if (found != t.byId.end() && found->second.get() == &record) {
    keep = std::move(found->second);
    t.byId.erase(found);
  }
  auto reuse = t.reuse.find(id);
  if (reuse != t.reuse.end()) {
    NewProcess(t, id, reuse->second);
    t.reuse.erase(reuse);
  }
}

// Under the table's lock: ends the process now; returns what it did by its end, for the
// caller to run once the lock is released.
std::function<void()> EndNow(ProcessTable& t, ProcessRecord& record, DWORD exitCode) {
  record.running = false;
  record.exitCode = exitCode;
  std::function<void()> atEnd = std::move(record.atEnd);
  record.atEnd = nullptr;
  FreeIdIfDone(t, record);
  return atEnd;
}

// The exit code of a process that ends when its time comes: its script's, or 0 for one
// that a test started.
DWORD ScheduledExitCode(const ProcessRecord& record) { return record.exitCode == STILL_ACTIVE ? 0 : record.exitCode; }

// Under the table's lock: a process whose time has come by the clock has ended.
std::function<void()> Settle(ProcessTable& t, ProcessRecord& record) {
  if (record.running && record.endsAt != kUntilEnded && record.endsAt <= winsim::VirtualTimeMs()) {
    return EndNow(t, record, ScheduledExitCode(record));
  }
  return nullptr;
}

// What a handle may do: the rights it was opened with (a CreateProcessW handle has all).
constexpr DWORD kAllProcessRights = 0x001FFFFF;
constexpr DWORD kQueryRights = PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION;

struct ProcessObject : winsim::detail::KernelObject {
  ProcessObject(std::shared_ptr<ProcessRecord> process, DWORD grantedAccess)
      : KernelObject(winsim::resource::kProcess), record(std::move(process)), access(grantedAccess) {}

  bool IsSignalled() const override { return !record->running; }

  void OnClose() override {
    ProcessTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    --record->openHandles;
    FreeIdIfDone(t, *record);
  }

  std::optional<DWORD> WaitInVirtualTime(DWORD ms) override {
    if (!(access & SYNCHRONIZE)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return WAIT_FAILED;
    }
    ProcessTable& t = Table();
    std::function<void()> atEnd;
    std::vector<std::string> texts;
    HANDLE standardOutput;
    DWORD result;
    {
      std::lock_guard<std::mutex> guard(t.lock);
      t.waits.push_back({record->id, ms});
      atEnd = Settle(t, *record);
      ULONGLONG now = winsim::VirtualTimeMs();
      ULONGLONG until = now;
      if (!record->running) {
        result = WAIT_OBJECT_0;
      } else if (record->endsAt != kUntilEnded && (ms == INFINITE || record->endsAt - now <= ms)) {
        until = record->endsAt;
        result = WAIT_OBJECT_0;
      } else if (ms == INFINITE) {
        winsim::detail::RecordFault("a wait without end on a process that runs until it is ended");
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
      } else {
        until = now + ms;
        result = WAIT_TIMEOUT;
      }
      // What it writes up to then, in its order.
      while (record->written < record->output.size() &&
             record->startedAt + record->output[record->written].atMs <= until) {
        texts.push_back(record->output[record->written++].text);
      }
      standardOutput = record->standardOutput;
      winsim::detail::AdvanceVirtualClock(until - now);
      if (record->running && result == WAIT_OBJECT_0) atEnd = EndNow(t, *record, ScheduledExitCode(*record));
    }
    for (const std::string& text : texts) {
      DWORD written = 0;
      WriteFile(standardOutput, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
    if (atEnd) atEnd();
    return result;
  }

  std::shared_ptr<ProcessRecord> record;
  DWORD access;
};

// Under the table's lock.
HANDLE NewHandle(const std::shared_ptr<ProcessRecord>& record, DWORD access) {
  ++record->openHandles;
  return winsim::detail::InsertObject(std::make_shared<ProcessObject>(record, access));
}

// The thread handle that CreateProcessW returns beside the process: nothing waits on it
// here, but it must be closed.
struct PrimaryThreadObject : winsim::detail::KernelObject {
  PrimaryThreadObject() : KernelObject(winsim::resource::kThread) {}
};

std::shared_ptr<ProcessObject> LookupProcess(const char* api, HANDLE handle) {
  auto object = winsim::detail::Lookup<ProcessObject>(handle);
  if (!object) {
    winsim::detail::RecordFault(std::string(api) + " on a handle that is not an open process");
    SetLastError(ERROR_INVALID_HANDLE);
  }
  return object;
}

}  // namespace

namespace winsim::process {

void ScriptProgram(const std::wstring& applicationName, ProgramScript script) {
  ProcessTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  t.scripts[detail::Lower(applicationName)] = std::move(script);
}

std::vector<ProcessStart> Starts() {
  ProcessTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  return t.starts;
}

DWORD AddRunningProcess(const std::wstring& image) {
  ProcessTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  DWORD id = t.nextId;
  t.nextId += 4;
  NewProcess(t, id, image);
  return id;
}

void EndProcess(DWORD processId, DWORD exitCode) {
  ProcessTable& t = Table();
  std::function<void()> atEnd;
  {
    std::lock_guard<std::mutex> guard(t.lock);
    auto found = t.byId.find(processId);
    if (found == t.byId.end() || !found->second->running) return;
    std::shared_ptr<ProcessRecord> record = found->second;
    atEnd = EndNow(t, *record, exitCode);
  }
  if (atEnd) atEnd();
}

void EndProcessAfter(DWORD processId, ULONGLONG ms) {
  ProcessTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto found = t.byId.find(processId);
  if (found != t.byId.end() && found->second->running) found->second->endsAt = VirtualTimeMs() + ms;
}

void ReuseIdWhenFree(DWORD processId, const std::wstring& image) {
  ProcessTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto found = t.byId.find(processId);
  if (found == t.byId.end()) {
    NewProcess(t, processId, image);
    return;
  }
  t.reuse[processId] = image;
}

std::wstring ImageOf(DWORD processId) {
  ProcessTable& t = Table();
  std::function<void()> atEnd;
  std::wstring image;
  {
    std::lock_guard<std::mutex> guard(t.lock);
    auto found = t.byId.find(processId);
    if (found == t.byId.end()) return L"";
    std::shared_ptr<ProcessRecord> record = found->second;
    atEnd = Settle(t, *record);
    auto now = t.byId.find(processId);
    image = now == t.byId.end() ? L"" : now->second->image;
  }
  if (atEnd) atEnd();
  return image;
}

bool IsRunning(DWORD processId) {
  ProcessTable& t = Table();
  std::function<void()> atEnd;
  bool running = false;
  {
    std::lock_guard<std::mutex> guard(t.lock);
    auto found = t.byId.find(processId);
    if (found == t.byId.end()) return false;
    std::shared_ptr<ProcessRecord> record = found->second;
    atEnd = Settle(t, *record);
    auto now = t.byId.find(processId);
    running = now != t.byId.end() && now->second->running;
  }
  if (atEnd) atEnd();
  return running;
}

std::vector<DWORD> Terminated() {
  ProcessTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  return t.terminated;
}

std::vector<ProcessWait> Waits() {
  ProcessTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  return t.waits;
}

}  // namespace winsim::process

using namespace winsim::detail;

extern "C" {

BOOL WINAPI CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES,
                           LPSECURITY_ATTRIBUTES, BOOL bInheritHandles, DWORD dwCreationFlags, LPVOID lpEnvironment,
                           LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                           LPPROCESS_INFORMATION lpProcessInformation) {
  if (auto e = Enter("CreateProcessW")) {
    SetLastError(*e);
    return FALSE;
  }
  if (lpStartupInfo == nullptr || lpProcessInformation == nullptr || lpStartupInfo->cb != sizeof(STARTUPINFOW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (lpApplicationName == nullptr) {
    // Windows would search for the first word of the command line: where a planted
    // program may be found first.
    RecordFault("CreateProcessW without an application name searches for the program");
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  ProcessTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto script = t.scripts.find(Lower(lpApplicationName));
  if (script == t.scripts.end()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  if (script->second.startError != 0) {
    SetLastError(script->second.startError);
    return FALSE;
  }
  DWORD id = t.nextId;
  t.nextId += 4;
  std::shared_ptr<ProcessRecord> record = NewProcess(t, id, lpApplicationName);
  record->exitCode = script->second.exitCode;
  record->endsAt = script->second.runsMs == kUntilEnded ? kUntilEnded : winsim::VirtualTimeMs() + script->second.runsMs;
  record->atEnd = script->second.atEnd;
  record->startedAt = winsim::VirtualTimeMs();
  record->output = script->second.output;
  const bool stdHandles = (lpStartupInfo->dwFlags & STARTF_USESTDHANDLES) != 0;
  winsim::process::ProcessStart start;
  start.applicationName = lpApplicationName;
  start.commandLine = lpCommandLine ? lpCommandLine : L"";
  start.creationFlags = dwCreationFlags;
  start.inheritHandles = bInheritHandles != FALSE;
  start.currentDirectory = lpCurrentDirectory ? lpCurrentDirectory : L"";
  start.environmentGiven = lpEnvironment != nullptr;
  if (lpEnvironment == nullptr) start.environment = EnvironmentBlock();
  start.startupFlags = lpStartupInfo->dwFlags;
  start.standardInput = stdHandles ? lpStartupInfo->hStdInput : nullptr;
  start.standardOutput = stdHandles ? lpStartupInfo->hStdOutput : nullptr;
  start.standardError = stdHandles ? lpStartupInfo->hStdError : nullptr;
  start.processId = id;
  t.starts.push_back(start);
  if (stdHandles) record->standardOutput = lpStartupInfo->hStdOutput;
  lpProcessInformation->hProcess = NewHandle(record, kAllProcessRights);
  lpProcessInformation->hThread = InsertObject(std::make_shared<PrimaryThreadObject>());
  lpProcessInformation->dwProcessId = id;
  lpProcessInformation->dwThreadId = id + 1;
  return TRUE;
}

HANDLE WINAPI OpenProcess(DWORD dwDesiredAccess, BOOL, DWORD dwProcessId) {
  if (auto e = Enter("OpenProcess")) {
    SetLastError(*e);
    return nullptr;
  }
  ProcessTable& t = Table();
  std::function<void()> atEnd;
  HANDLE handle = nullptr;
  {
    std::lock_guard<std::mutex> guard(t.lock);
    auto found = t.byId.find(dwProcessId);
    if (found != t.byId.end()) {
      std::shared_ptr<ProcessRecord> record = found->second;
      atEnd = Settle(t, *record);
      auto now = t.byId.find(dwProcessId);
      if (now != t.byId.end()) handle = NewHandle(now->second, dwDesiredAccess);
    }
  }
  if (atEnd) atEnd();
  if (handle == nullptr) SetLastError(ERROR_INVALID_PARAMETER);
  return handle;
}

BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
  if (auto e = Enter("GetExitCodeProcess")) {
    SetLastError(*e);
    return FALSE;
  }
  auto object = LookupProcess("GetExitCodeProcess", hProcess);
  if (!object) return FALSE;
  if (!(object->access & kQueryRights)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  ProcessTable& t = Table();
  std::function<void()> atEnd;
  {
    std::lock_guard<std::mutex> guard(t.lock);
    atEnd = Settle(t, *object->record);
    *lpExitCode = object->record->running ? STILL_ACTIVE : object->record->exitCode;
  }
  if (atEnd) atEnd();
  return TRUE;
}

BOOL WINAPI TerminateProcess(HANDLE hProcess, UINT uExitCode) {
  if (auto e = Enter("TerminateProcess")) {
    SetLastError(*e);
    return FALSE;
  }
  auto object = LookupProcess("TerminateProcess", hProcess);
  if (!object) return FALSE;
  if (!(object->access & PROCESS_TERMINATE)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  ProcessTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  if (!object->record->running) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  t.terminated.push_back(object->record->id);
  // Ended from outside: what it would have done by its own end does not happen.
  object->record->atEnd = nullptr;
  EndNow(t, *object->record, uExitCode);
  return TRUE;
}

DWORD WINAPI GetCurrentProcessId() { return kThisProcessId; }

DWORD WINAPI GetProcessId(HANDLE Process) {
  if (auto e = Enter("GetProcessId")) {
    SetLastError(*e);
    return 0;
  }
  auto object = LookupProcess("GetProcessId", Process);
  if (!object) return 0;
  if (!(object->access & kQueryRights)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  return object->record->id;
}

}  // extern "C"
