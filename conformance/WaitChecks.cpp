// Events and waits: manual and automatic reset, the index that a wait on several
// objects returns, and time-outs.
#include <windows.h>

#include "Check.h"
#include "Checks.h"

namespace conformance {
namespace {

// Waits with a time-out of 0 return at once, so each one merely reads the event's state at that
// point.
void ManualResetEventStaysSignalledUntilReset() {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  CHECK(event != nullptr, "CreateEventW failed: %lu", static_cast<unsigned long>(GetLastError()));
  CHECK(WaitForSingleObject(event, 0) == WAIT_TIMEOUT, "not signalled at first");
  CHECK(SetEvent(event), "SetEvent");
  CHECK(WaitForSingleObject(event, 0) == WAIT_OBJECT_0, "first wait after SetEvent");
  // The second wait is the actual test: an automatic-reset event would already have been consumed
  // by the first.
  CHECK(WaitForSingleObject(event, 0) == WAIT_OBJECT_0, "a wait does not reset it");
  CHECK(ResetEvent(event), "ResetEvent");
  CHECK(WaitForSingleObject(event, 0) == WAIT_TIMEOUT, "reset");
  CHECK(SetEvent(event) && SetEvent(event), "SetEvent twice");
  CHECK(ResetEvent(event) && ResetEvent(event), "ResetEvent twice");
  // Sets are not counted. After two sets a single reset is enough, and a reset of an event that is
  // not signalled still succeeds.
  CHECK(WaitForSingleObject(event, 0) == WAIT_TIMEOUT, "one reset undoes any number of sets");
  CloseHandle(event);

  HANDLE initiallySet = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  CHECK(WaitForSingleObject(initiallySet, 0) == WAIT_OBJECT_0, "initial state TRUE");
  CloseHandle(initiallySet);
}

// Here a successful wait changes the event, so the order of the waits is part of the test.
void AutoResetEventReleasesOneWait() {
  HANDLE event = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  CHECK(WaitForSingleObject(event, 0) == WAIT_OBJECT_0, "initially signalled");
  CHECK(WaitForSingleObject(event, 0) == WAIT_TIMEOUT, "the wait consumed the signal");
  CHECK(SetEvent(event) && SetEvent(event), "SetEvent twice");
  // Signals do not queue: the second SetEvent finds the event already signalled and adds nothing,
  // so one wait succeeds and the next times out.
  CHECK(WaitForSingleObject(event, 0) == WAIT_OBJECT_0, "two sets are one signal");
  CHECK(WaitForSingleObject(event, 0) == WAIT_TIMEOUT, "and only one");
  CloseHandle(event);
}

void WaitForAnyReturnsTheLowestSignalledIndex() {
  HANDLE events[3];
  for (HANDLE& event : events) event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // Event 2 is set before event 1 on purpose. If the wait went by the order of signalling it would
  // return 2, not the lowest index.
  SetEvent(events[2]);
  SetEvent(events[1]);
  DWORD result = WaitForMultipleObjects(3, events, FALSE, 0);
  CHECK(result == WAIT_OBJECT_0 + 1, "lowest of 1 and 2: got %lu", static_cast<unsigned long>(result));
  // Only the object that satisfied the wait is consumed.
  result = WaitForMultipleObjects(3, events, FALSE, 0);
  CHECK(result == WAIT_OBJECT_0 + 2, "then 2: got %lu", static_cast<unsigned long>(result));
  result = WaitForMultipleObjects(3, events, FALSE, 0);
  CHECK(result == WAIT_TIMEOUT, "then none: got %lu", static_cast<unsigned long>(result));

  HANDLE manual = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  // events[0] has not been signalled so far, so the first part leaves no state behind in this one.
  HANDLE mixed[] = {events[0], manual};
  SetEvent(events[0]);
  result = WaitForMultipleObjects(2, mixed, FALSE, 0);
  CHECK(result == WAIT_OBJECT_0, "auto-reset at 0 and manual at 1: got %lu", static_cast<unsigned long>(result));
  result = WaitForMultipleObjects(2, mixed, FALSE, 0);
  // The first wait reset the event at index 0. The manual one at index 1 was signalled then too
  // and still is, so it satisfies this wait.
  CHECK(result == WAIT_OBJECT_0 + 1, "the manual one is left: got %lu", static_cast<unsigned long>(result));
  CloseHandle(manual);
  for (HANDLE event : events) CloseHandle(event);
}

void WaitForAllNeedsEveryObject() {
  HANDLE a = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  HANDLE b = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE both[] = {a, b};
  CHECK(WaitForMultipleObjects(2, both, TRUE, 0) == WAIT_TIMEOUT, "one of two");
  // This wait also consumes a's signal, which is why both events are set afresh below.
  CHECK(WaitForSingleObject(a, 0) == WAIT_OBJECT_0, "a failed wait for all consumes nothing");
  SetEvent(a);
  SetEvent(b);
  CHECK(WaitForMultipleObjects(2, both, TRUE, 0) == WAIT_OBJECT_0, "both");
  CHECK(WaitForSingleObject(a, 0) == WAIT_TIMEOUT && WaitForSingleObject(b, 0) == WAIT_TIMEOUT,
        "the wait for all consumed both");
  CloseHandle(a);
  CloseHandle(b);
}

void TimedWaitTimesOut() {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Set right before the wait, because the check below expects to find this very value untouched.
  SetLastError(0xdeadbeef);
  DWORD result = WaitForSingleObject(event, 20);
  CHECK(result == WAIT_TIMEOUT, "20 ms on an unsignalled event: got %lu", static_cast<unsigned long>(result));
  CHECK_LAST_ERROR(0xdeadbeef);  // a time-out sets no error
  // The count passed is 1, so only the first entry is waited on. A count of 2 would fail, as
  // Windows rejects the same handle twice in one wait.
  HANDLE two[] = {event, event};
  result = WaitForMultipleObjects(1, two, FALSE, 20);
  CHECK(result == WAIT_TIMEOUT, "20 ms on several: got %lu", static_cast<unsigned long>(result));
  CloseHandle(event);
}

// The handle stays the creator's, who must keep it open until the thread has ended. The exit code
// 7 differs from the usual 0 and from STILL_ACTIVE, so it can only come from this return.
DWORD WINAPI SetLater(LPVOID parameter) {
  SetEvent(static_cast<HANDLE>(parameter));
  return 7;
}

void ThreadHandleSignalsAtItsEnd() {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, SetLater, event, 0, &id);
  CHECK(thread != nullptr && id != 0, "CreateThread");
  HANDLE both[] = {thread, event};
  // Waiting for both proves the thread's handle is signalled by its end. The limit of 10 seconds
  // turns a hanging thread into a failed check. Only after this wait is the exit code final.
  CHECK(WaitForMultipleObjects(2, both, TRUE, 10000) == WAIT_OBJECT_0, "the thread ended and set the event");
  DWORD code = 0;
  CHECK(GetExitCodeThread(thread, &code) && code == 7, "exit code %lu", static_cast<unsigned long>(code));
  CloseHandle(thread);
  CloseHandle(event);
}

void WaitOnAClosedHandleFails() {
  // Created signalled, so a wait that still reached the event would return WAIT_OBJECT_0 and not
  // look like a failure.
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  CloseHandle(event);
  SetLastError(0xdeadbeef);
  // Nothing may open a handle between the close and this wait, since Windows can give a closed
  // handle's value to a new object.
  DWORD result = WaitForSingleObject(event, 0);
  CHECK(result == WAIT_FAILED, "result %lu", static_cast<unsigned long>(result));
  CHECK_LAST_ERROR(ERROR_INVALID_HANDLE);
}

}  // namespace

void WaitChecks() {
  Run("events: manual reset", ManualResetEventStaysSignalledUntilReset);
  Run("events: automatic reset", AutoResetEventReleasesOneWait);
  Run("waits: lowest signalled index", WaitForAnyReturnsTheLowestSignalledIndex);
  Run("waits: all objects", WaitForAllNeedsEveryObject);
  Run("waits: time-outs", TimedWaitTimesOut);
  Run("waits: thread handles", ThreadHandleSignalsAtItsEnd);
  Run("waits: closed handle", WaitOnAClosedHandleFails);
}

}  // namespace conformance
