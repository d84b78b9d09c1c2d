// The event log: sources are counted, entries recorded with everything they carry.
#include <windows.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>

#include "internal.h"
#include "winsim/control_eventlog.h"

namespace {

// Hands out event sources, checks each report against them and keeps what was reported for later
// inspection. A report finds its source by handle value, stores an entry unless recording is off,
// wakes the threads that wait for a message and then runs the hook. The shared state sits behind
// one lock, which is released before the hook runs so that the hook can call back into the log. A
// report needs a handle that is registered and not yet deregistered.
struct EventLog {
  std::mutex lock;
  std::condition_variable written;
  std::map<uintptr_t, std::wstring> sources;
  uintptr_t next = 0x5000;
  unsigned registrations = 0;
  bool recording = true;
  std::vector<winsim::eventlog::Entry> entries;
  std::function<void(const std::wstring&)> hook;
};

EventLog& Log() {
  static EventLog log;
  return log;
}

void ResetEventLog() {
  EventLog& log = Log();
  std::lock_guard<std::mutex> guard(log.lock);
  // The next handle value is not set back, so a handle from before the reset does not match a
  // source registered after it.
  log.sources.clear();
  log.registrations = 0;
  log.recording = true;
  log.entries.clear();
  log.hook = nullptr;
}
WINSIM_ON_RESET(ResetEventLog);

}  // namespace

namespace winsim::eventlog {

std::vector<Entry> Entries() {
  std::lock_guard<std::mutex> guard(Log().lock);
  return Log().entries;
}

std::vector<std::wstring> Messages() {
  std::vector<std::wstring> messages;
  // Entries returns a copy, so the lock is free while the messages are gathered. An entry without
  // strings adds an empty message, which keeps the positions equal to those in Entries.
  for (const Entry& e : Entries()) messages.push_back(e.strings.empty() ? L"" : e.strings.back());
  return messages;
}

void SetRecording(bool on) {
  std::lock_guard<std::mutex> guard(Log().lock);
  Log().recording = on;
}

unsigned Registrations() {
  std::lock_guard<std::mutex> guard(Log().lock);
  return Log().registrations;
}

void OnEntry(std::function<void(const std::wstring& message)> hook) {
  std::lock_guard<std::mutex> guard(Log().lock);
  Log().hook = std::move(hook);
}

bool WaitForMessage(const std::wstring& message, unsigned count, unsigned timeoutMs) {
  EventLog& log = Log();
  std::unique_lock<std::mutex> guard(log.lock);
  // The count starts over at each check, so entries from before the wait count as well: with a
  // count of 2 and one match present, one more ends the wait.
  return log.written.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
    unsigned seen = 0;
    for (const Entry& e : log.entries) {
      if (!e.strings.empty() && e.strings.back() == message) ++seen;
    }
    return seen >= count;
  });
}

}  // namespace winsim::eventlog

using namespace winsim::detail;

extern "C" {

HANDLE WINAPI RegisterEventSourceW(LPCWSTR, LPCWSTR lpSourceName) {
  if (auto e = Enter("RegisterEventSourceW")) {
    SetLastError(*e);
    return nullptr;
  }
  EventLog& log = Log();
  uintptr_t value;
  {
    std::lock_guard<std::mutex> guard(log.lock);
    value = log.next;
    // The first source gets 0x5000, the second 0x5004.
    log.next += 4;
    log.sources[value] = lpSourceName ? lpSourceName : L"";
    ++log.registrations;
  }
  Acquire(winsim::resource::kEventSource);
  return reinterpret_cast<HANDLE>(value);
}

BOOL WINAPI ReportEventW(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID lpUserSid,
                         WORD wNumStrings, DWORD dwDataSize, LPCWSTR* lpStrings, LPVOID) {
  if (auto e = Enter("ReportEventW")) {
    SetLastError(*e);
    return FALSE;
  }
  EventLog& log = Log();
  std::function<void(const std::wstring&)> hook;
  std::wstring message;
  {
    std::lock_guard<std::mutex> guard(log.lock);
    auto found = log.sources.find(reinterpret_cast<uintptr_t>(hEventLog));
    if (found == log.sources.end()) {
      RecordFault("ReportEventW on a source that is not registered");
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    hook = log.hook;
    // The last string is the message, as in Messages. It is taken even when recording is off, and
    // a report without strings gives the hook an empty one.
    if (hook && wNumStrings > 0) message = lpStrings[wNumStrings - 1];
    if (log.recording) {
      winsim::eventlog::Entry entry{found->second,        wType,      wCategory, dwEventID,
                                    lpUserSid != nullptr, dwDataSize, {},        GetCurrentThreadId()};
      for (WORD i = 0; i < wNumStrings; ++i) entry.strings.emplace_back(lpStrings[i]);
      log.entries.push_back(std::move(entry));
      log.written.notify_all();
    }
  }
  if (hook) hook(message);
  return TRUE;
}

BOOL WINAPI DeregisterEventSource(HANDLE hEventLog) {
  EventLog& log = Log();
  {
    std::lock_guard<std::mutex> guard(log.lock);
    if (log.sources.erase(reinterpret_cast<uintptr_t>(hEventLog)) == 0) {
      RecordFault("DeregisterEventSource on a source that is not registered");
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  Release(winsim::resource::kEventSource);
  return TRUE;
}

}  // extern "C"
