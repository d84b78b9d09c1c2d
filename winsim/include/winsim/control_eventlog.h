// Test control of the simulated event log: every entry as written.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "winsim/types.h"

namespace winsim::eventlog {

struct Entry {
  std::wstring source;  // the source the handle was registered for
  WORD type;
  WORD category;
  DWORD eventId;
  bool userSidGiven;
  DWORD rawDataSize;
  std::vector<std::wstring> strings;
  DWORD threadId;
};

std::vector<Entry> Entries();
// The message of each entry: its last insertion string, in order.
std::vector<std::wstring> Messages();
// Whether entries are kept (on by default; benchmarks that write millions turn it off).
// Reset turns it on again.
void SetRecording(bool on);
// How many sources were registered since the last Reset.
unsigned Registrations();
// Called on the writing thread after each entry is recorded, with its message, outside
// any winsim lock: lets a test act at the moment a routine reaches one of its entries.
void OnEntry(std::function<void(const std::wstring& message)> hook);
// Waits (real time, bounded) until `count` entries carry this message; false on time-out.
bool WaitForMessage(const std::wstring& message, unsigned count = 1, unsigned timeoutMs = 10000);

}  // namespace winsim::eventlog
