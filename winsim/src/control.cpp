// Failure plans, call counts, resource counters, faults, the console capture, the virtual
// clock's record and the Reset that clears them all. Calls and resources are counted without a lock (see
// name_counters.h); only a call that a failure plan or a trace names takes the
// bookkeeping lock.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cwctype>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "internal.h"
#include "name_counters.h"
#include "winsim/console_capture.h"

namespace winsim::detail {
namespace {

// Keeps the simulation's shared record of API calls, held resources, faults and console text, and
// lets tests steer calls by name. A simulated API function calls Enter first; that counts the call
// and, for a watched name, traces it, runs its hook and picks a planned error. Tests set plans,
// hooks and traces beforehand and read the results afterwards. Counters are atomic, while the
// other records share one mutex. Reset returns everything to its starting state once the simulated
// threads have ended.
struct FailurePlan {
  DWORD error;
  // Calls still to let through before the plan starts to fail them; Enter counts this down in
  // place.
  unsigned skip;
  // Failures still to deliver. A plan that reaches zero stays in the list but is passed over.
  unsigned times;
};

// Keyed by name with a transparent comparison, so that a watched call looks its name up
// without building a string.
template <typename T>
using ByName = std::map<std::string, T, std::less<>>;

struct Bookkeeping {
  std::mutex lock;
  std::set<std::string, std::less<>> traced;
  std::vector<std::string> trace;
  ByName<std::vector<FailurePlan>> plans;
  // By API name and then by the call's index (1-based).
  ByName<std::map<unsigned, std::function<void()>>> hooks;
  std::vector<std::string> faults;
  std::string console;
  // Read by every console call, written only by the tests' control.
  std::atomic<bool> consoleRecording{true};
  std::condition_variable threadsDone;
  // Raised by ThreadStarted and lowered by ThreadEnded; Reset blocks until it is zero.
  int runningThreads = 0;
};

Bookkeeping& State() {
  static Bookkeeping state;
  return state;
}

// Calls by API name.
NameCounters& Calls() {
  static NameCounters calls;
  return calls;
}

// Live resources by kind.
NameCounters& Live() {
  static NameCounters live;
  return live;
}

// Built on first use, so registrations made during static initialization of other source files
// find a live list whatever the order.
std::vector<std::function<void()>>& ResetActions() {
  static std::vector<std::function<void()>> actions;
  return actions;
}

}  // namespace

// Returns the error the caller must report instead of doing its work, or nullopt to carry on. The
// call is counted in both cases.
std::optional<DWORD> Enter(const char* api) {
  NameCounters::Record& record = Calls().For(api);
  // The increment yields this call's own 1-based index even when threads race, so a hook for index
  // 3 goes to exactly one caller.
  const int index = ++record.count;
  if (!record.watched.load()) return std::nullopt;
  Bookkeeping& s = State();
  std::function<void()> hook;
  std::optional<DWORD> error;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.traced.count(std::string_view(api)) != 0) s.trace.push_back(api);
    auto hooks = s.hooks.find(std::string_view(api));
    if (hooks != s.hooks.end()) {
      auto found = hooks->second.find(static_cast<unsigned>(index));
      if (found != hooks->second.end()) {
        // Moved out and erased under the lock, so the hook runs once and outlives its map entry.
        hook = std::move(found->second);
        hooks->second.erase(found);
      }
    }
    auto found = s.plans.find(std::string_view(api));
    if (found != s.plans.end()) {
      for (FailurePlan& plan : found->second) {
        if (plan.times == 0) continue;
        // A call used up by one plan's skip still goes on to the next plan. With skip 1 and times
        // 2 alone, call 1 passes, calls 2 and 3 fail, and call 4 passes.
        if (plan.skip > 0) {
          --plan.skip;
          continue;
        }
        --plan.times;
        error = plan.error;
        break;
      }
    }
  }
  // Run after the lock is released, since a hook may call back into functions that take this
  // non-recursive mutex. It runs even when the call is about to fail.
  if (hook) hook();
  return error;
}

void Acquire(const char* kind) { ++Live().For(kind).count; }

bool Release(const char* kind) {
  std::atomic<int>& count = Live().For(kind).count;
  int held = count.load();
  // A failed exchange reloads held, so the check for zero is repeated against the fresh value and
  // racing releases cannot push the count below zero.
  do {
    if (held <= 0) {
      RecordFault(std::string("released a ") + kind + " that was not held");
      return false;
    }
  } while (!count.compare_exchange_weak(held, held - 1));
  return true;
}

void RecordFault(const std::string& what) {
  Bookkeeping& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.faults.push_back(what);
}

void OnReset(std::function<void()> clear) { ResetActions().push_back(std::move(clear)); }

void ThreadStarted() {
  Bookkeeping& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  ++s.runningThreads;
}

void ThreadEnded() {
  Bookkeeping& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  --s.runningThreads;
  // Notified under the lock that Reset waits with, so the change to the count cannot slip between
  // its check and its sleep.
  s.threadsDone.notify_all();
}

std::string ToUtf8(const std::wstring& text) {
  std::string out;
  for (wchar_t wc : text) {
    auto c = static_cast<uint32_t>(wc);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // Three-byte form, for example U+20AC: 0xE0|0x2, 0x80|0x02, 0x80|0x2C gives E2 82 AC.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::wstring FromUtf8(const std::string& text) {
  std::wstring out;
  for (size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    uint32_t cp = c;
    size_t extra = 0;
    if (c >= 0xF0) {
      cp = c & 0x07;
      extra = 3;
    } else if (c >= 0xE0) {
      cp = c & 0x0F;
      extra = 2;
    } else if (c >= 0xC0) {
      cp = c & 0x1F;
      extra = 1;
    }
    ++i;
    // Each further byte adds six bits: C3 A9 starts as 0x03 and becomes 0xE9. The size check stops
    // a sequence cut off by the end of the text from reading past it.
    for (size_t k = 0; k < extra && i < text.size(); ++k, ++i) {
      cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    }
    out += static_cast<wchar_t>(cp);
  }
  return out;
}

// Folds ASCII letters only, whatever the locale; names that differ in the case of other letters
// stay distinct.
std::wstring Lower(const std::wstring& text) {
  std::wstring out(text);
  for (wchar_t& c : out) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return out;
}

}  // namespace winsim::detail

namespace winsim {

// Must not be called from a thread that ThreadStarted counted, as it would wait for its own end.
void Reset() {
  detail::Bookkeeping& s = detail::State();
  {
    std::unique_lock<std::mutex> guard(s.lock);
    s.threadsDone.wait(guard, [&] { return s.runningThreads == 0; });
  }
  // Run without the bookkeeping lock, because an action may take other locks or record a fault.
  // Faults are cleared further down, so any recorded here go too.
  for (auto& clear : detail::ResetActions()) clear();
  auto clearRecord = [](detail::NameCounters::Record& record) {
    record.count = 0;
    record.watched = false;
  };
  detail::Calls().ForEach(clearRecord);
  detail::Live().ForEach(clearRecord);
  std::lock_guard<std::mutex> guard(s.lock);
  s.traced.clear();
  s.trace.clear();
  s.plans.clear();
  s.hooks.clear();
  s.faults.clear();
  s.console.clear();
  s.consoleRecording = true;
}

// Plans for one name add up and are tried in the order they were set. Skip counts from now on, not
// from the last Reset.
void FailCall(const std::string& api, DWORD error, unsigned skip, unsigned times) {
  detail::Bookkeeping& s = detail::State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.plans[api].push_back(detail::FailurePlan{error, skip, times});
  // Set under the lock, after the plan: a call that sees the flag finds the plan.
  detail::Calls().ForName(api).watched = true;
}

void OnCall(const std::string& api, unsigned index, std::function<void()> hook) {
  detail::Bookkeeping& s = detail::State();
  std::lock_guard<std::mutex> guard(s.lock);
  // The index counts all calls since the last Reset, so one already passed never fires. A second
  // hook for the same index replaces the first.
  s.hooks[api][index] = std::move(hook);
  detail::Calls().ForName(api).watched = true;
}

unsigned CallCount(const std::string& api) {
  // Find rather than ForName: a name without a record reads as zero.
  detail::NameCounters::Record* record = detail::Calls().Find(api);
  return record == nullptr ? 0 : static_cast<unsigned>(record->count.load());
}

void TraceCalls(const std::vector<std::string>& apis) {
  detail::Bookkeeping& s = detail::State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.traced.insert(apis.begin(), apis.end());
  for (const std::string& api : apis) detail::Calls().ForName(api).watched = true;
}

std::vector<std::string> TracedCalls() {
  detail::Bookkeeping& s = detail::State();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.trace;
}

int LiveCount(const std::string& kind) {
  detail::NameCounters::Record* record = detail::Live().Find(kind);
  return record == nullptr ? 0 : record->count.load();
}

std::vector<std::string> LiveResources() {
  std::vector<std::string> held;
  detail::Live().ForEach([&held](detail::NameCounters::Record& record) {
    int count = record.count.load();
    // Entries read like "kind=2"; kinds back at zero are left out, so an empty list means nothing
    // is held.
    if (count != 0) held.push_back(record.name + "=" + std::to_string(count));
  });
  return held;
}

std::vector<std::string> Faults() {
  detail::Bookkeeping& s = detail::State();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.faults;
}

std::string ConsoleText() {
  detail::Bookkeeping& s = detail::State();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.console;
}

void SetConsoleRecording(bool on) {
  detail::Bookkeeping& s = detail::State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.consoleRecording = on;
}

void ClearConsole() {
  detail::Bookkeeping& s = detail::State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.console.clear();
}

namespace console {

bool Capturing() { return detail::State().consoleRecording.load(); }

bool Capture(const std::string& utf8) {
  detail::Bookkeeping& s = detail::State();
  std::lock_guard<std::mutex> guard(s.lock);
  // Checked again under the lock, because recording may have been switched off since the caller
  // asked Capturing. Once SetConsoleRecording(false) returns, no more text is added.
  if (!s.consoleRecording) return false;
  s.console += utf8;
  if (s.traced.count(std::string_view(kConsoleTextTrace)) != 0) s.trace.push_back(kConsoleTextTrace);
  return true;
}

std::string Utf8(const std::wstring& text) { return detail::ToUtf8(text); }

}  // namespace console

}  // namespace winsim
