// The test control surface shared by every simulated API family: reset, failure
// injection, call counting, live-resource counting and recorded faults.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "winsim/types.h"

namespace winsim {

// Brings the whole simulated system back to its initial state. Waits for every thread
// started through CreateThread or the service dispatcher to end first.
void Reset();

// Makes calls of the named API (for example "WlanQueryInterface") fail with `error`:
// the next `skip` calls succeed, then `times` calls fail.
void FailCall(const std::string& api, DWORD error, unsigned skip = 0, unsigned times = 1);
// Runs `hook` as the `index`th call (1-based) of the named API begins, before it does
// anything, on the calling thread and outside winsim's locks: how a test changes the
// world between two calls of the code under test (a process that ends and whose id is
// taken by another, a folder swapped for a link).
void OnCall(const std::string& api, unsigned index, std::function<void()> hook);
// How many times the named API has been called since the last Reset.
unsigned CallCount(const std::string& api);
// From now until the next Reset, records the order in which calls of these APIs are
// made (across families, so a test can assert that one call came between two others).
// kConsoleTextTrace among them records each text the program prints, in that order too.
inline constexpr const char* kConsoleTextTrace = "console text";
void TraceCalls(const std::vector<std::string>& apis);
std::vector<std::string> TracedCalls();

// Live resources by kind. Every family counts what it hands out, so a test can assert
// that nothing leaked on any path.
namespace resource {
inline constexpr const char* kEvent = "event";
inline constexpr const char* kThread = "thread";
inline constexpr const char* kCriticalSection = "critical-section";
inline constexpr const char* kLocalMemory = "local-memory";
inline constexpr const char* kEventSource = "event-source";
inline constexpr const char* kRegistryKey = "registry-key";
inline constexpr const char* kWlanClient = "wlan-client";
inline constexpr const char* kWlanMemory = "wlan-memory";
inline constexpr const char* kModule = "module";  // a reference to a loaded library
}  // namespace resource
int LiveCount(const std::string& kind);
// Every kind with a nonzero count, as "kind=N" texts; empty when nothing is held.
std::vector<std::string> LiveResources();

// Misuse that Windows would not report to the caller but that is a product fault (a
// cancel on a closed handle, a double close, freeing memory twice, ...).
std::vector<std::string> Faults();

// Sleep is virtual: it advances a clock and records the call instead of waiting.
std::vector<DWORD> Sleeps();
// Waits with a time-out wait in real time (the virtual clock does not move); every
// finite time-out given to WaitForSingleObject or WaitForMultipleObjects is recorded, in
// order, so that a test can hold a bounded wait to its bound.
std::vector<DWORD> WaitTimeouts();
ULONGLONG VirtualTimeMs();
// Called on the sleeping thread after the Nth sleep (1-based) is recorded, outside any
// winsim lock, so a hook may deliver a control or change the simulated world.
void OnSleep(std::function<void(unsigned index, DWORD ms)> hook);

// Console text the product printed through its console module, as UTF-8.
std::string ConsoleText();
void ClearConsole();
// Whether console text is also kept and written to the host's standard output (on by
// default; benchmarks turn it off). Reset turns it on again.
void SetConsoleRecording(bool on);

}  // namespace winsim
