// The simulated kernel objects behave as the product relies on: events, threads, the
// virtual clock, failure plans, bounded formatting and handle misuse detection.
#include <windows.h>
#include <strsafe.h>

#include <atomic>
#include <vector>

#include "WinsimFixture.h"

namespace {

using WinsimKernelTest = WinsimTest;

TEST_F(WinsimKernelTest, ManualResetEventStaysSignalledUntilReset) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  // A timeout of 0 only polls: it reports the state at once and never blocks.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
  // The second wait succeeds as well, because a wait does not reset a manual-reset event.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  EXPECT_EQ(winsim::LiveCount(winsim::resource::kEvent), 1);
  ASSERT_TRUE(CloseHandle(event));
  ExpectNothingHeldAndNoFaults();
}

// Signals before it returns, so whoever has seen the thread end can rely on the event being set.
// The return value becomes the thread's exit code.
DWORD WINAPI SignalFromThread(LPVOID parameter) {
  SetEvent(static_cast<HANDLE>(parameter));
  return 42;
}

TEST_F(WinsimKernelTest, ThreadRunsAndItsHandleSignalsAtTheEnd) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, SignalFromThread, event, 0, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  // Must come first: once the thread has ended, the event can be polled without a race and the
  // exit code is final.
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 42u);
  CloseHandle(thread);
  CloseHandle(event);
  ExpectNothingHeldAndNoFaults();
}

TEST_F(WinsimKernelTest, WaitForMultipleObjectsReturnsTheFirstSignalled) {
  HANDLE a = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE b = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  HANDLE both[] = {a, b};
  // Only b starts signalled, so the result is its index, 1, added to WAIT_OBJECT_0.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
  // An auto-reset event is consumed by the wait that it satisfied.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);
  CloseHandle(a);
  CloseHandle(b);
}

// A thread that makes `waits` waits on its objects and keeps each result; after each
// wait it sets `done` (when given), so the test can act between two waits. Its waits,
// and the test's waits for it, have no time limit: a wake-up that winsim loses shows as
// a test that CTest's time-out ends, never as a wait that times out and looks again.
struct Waiter {
  // By default the thread makes a single wait that any one of the objects satisfies.
  explicit Waiter(std::vector<HANDLE> waitedFor, BOOL all = FALSE, int count = 1, HANDLE doneEvent = nullptr)
      : objects(std::move(waitedFor)), waitAll(all), waits(count), done(doneEvent) {}
  std::vector<HANDLE> objects;
  BOOL waitAll;
  int waits;
  HANDLE done;
  // Filled by the waiting thread without a lock, so the test must not read it before Join.
  std::vector<DWORD> results;
  // Null before Start and again after Join.
  HANDLE thread = nullptr;

  // Gets the Waiter itself as its parameter, so the object must stay in place and alive until Join
  // has returned.
  static DWORD WINAPI Run(LPVOID parameter) {
    auto* self = static_cast<Waiter*>(parameter);
    for (int i = 0; i < self->waits; ++i) {
      self->results.push_back(WaitForMultipleObjects(static_cast<DWORD>(self->objects.size()), self->objects.data(),
                                                     self->waitAll, INFINITE));
      // Set only after the result is stored, so a test woken by it knows that this wait is
      // complete.
      if (self->done) SetEvent(self->done);
    }
    return 0;
  }
  void Start() { thread = CreateThread(nullptr, 0, Run, this, 0, nullptr); }
  // Waits for the thread's end; its results may be read from then on.
  void Join() {
    // A thread that could not be created is noticed here, since Start does not check.
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    CloseHandle(thread);
    thread = nullptr;
  }
};

TEST_F(WinsimKernelTest, EachSignalOfAnAutoResetEventReleasesOneWaitingThread) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  Waiter first({event});
  Waiter second({event});
  first.Start();
  second.Start();
  // Copied now because Join closes the handles and clears the members.
  HANDLE threads[] = {first.thread, second.thread};
  // It does not matter whether the threads are waiting yet: an auto-reset event stays set until
  // one wait takes it.
  ASSERT_TRUE(SetEvent(event));
  // One signal, one thread: the other still waits, and nothing is left of the signal.
  DWORD ended = WaitForMultipleObjects(2, threads, FALSE, INFINITE);
  // Either thread may win, so only the range is checked.
  ASSERT_LT(ended, WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  // Releases whichever thread is left. Joining the one that has already ended returns at once,
  // because its handle stays signalled.
  ASSERT_TRUE(SetEvent(event));
  first.Join();
  second.Join();
  EXPECT_EQ(first.results, std::vector<DWORD>{WAIT_OBJECT_0});
  EXPECT_EQ(second.results, std::vector<DWORD>{WAIT_OBJECT_0});
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(event);
  ExpectNothingHeldAndNoFaults();
}

TEST_F(WinsimKernelTest, AWaitOnSeveralObjectsIsWokenByEachOfThemAndReturnsItsIndex) {
  HANDLE a = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE b = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  Waiter waiter({a, b}, FALSE, 2, done);
  waiter.Start();
  ASSERT_TRUE(SetEvent(b));
  // Needed before a is signalled: if both events were set during the first wait, it could return
  // index 0 and the expected order 1, 0 would be lost.
  ASSERT_EQ(WaitForSingleObject(done, INFINITE), WAIT_OBJECT_0);
  ASSERT_TRUE(SetEvent(a));
  waiter.Join();
  EXPECT_EQ(waiter.results, (std::vector<DWORD>{WAIT_OBJECT_0 + 1, WAIT_OBJECT_0}));
  for (HANDLE h : {a, b, done}) CloseHandle(h);
  ExpectNothingHeldAndNoFaults();
}

TEST_F(WinsimKernelTest, AWaitForAllThatOneSignalDoesNotSatisfyConsumesNothing) {
  HANDLE a = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE b = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // TRUE asks for all objects at once, so neither event alone may end the wait.
  Waiter waiter({a, b}, TRUE);
  waiter.Start();
  ASSERT_TRUE(SetEvent(a));
  // Taken back by this thread: the waiting thread must not have consumed it.
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
  // With a taken back, b alone still does not satisfy the wait; only the next call completes the
  // pair.
  ASSERT_TRUE(SetEvent(b));
  ASSERT_TRUE(SetEvent(a));
  waiter.Join();
  EXPECT_EQ(waiter.results, std::vector<DWORD>{WAIT_OBJECT_0});
  // The satisfied wait consumes both auto-reset events together.
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);
  CloseHandle(a);
  CloseHandle(b);
  ExpectNothingHeldAndNoFaults();
}

TEST_F(WinsimKernelTest, ATimedWaitOnAnotherThreadsSignalReturnsItOrTimesOut) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 20), WAIT_TIMEOUT);
  Waiter waiter({event});
  waiter.Start();
  ASSERT_TRUE(SetEvent(event));
  waiter.Join();
  EXPECT_EQ(waiter.results, std::vector<DWORD>{WAIT_OBJECT_0});
  // Manual reset: the waits consumed nothing.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  // The finite time-outs, in order; the waiter's INFINITE is not one.
  EXPECT_EQ(winsim::WaitTimeouts(), (std::vector<DWORD>{20, 0}));
  CloseHandle(event);
  ExpectNothingHeldAndNoFaults();
}

// Creates and closes events as fast as it can.
DWORD WINAPI CreateAndCloseEvents(LPVOID parameter) {
  // All the threads count into the same object, so it has to be atomic.
  auto* failures = static_cast<std::atomic<unsigned>*>(parameter);
  for (int i = 0; i < 1000; ++i) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) {
      // Counts only the planned error. A failed creation has nothing to close, so each one also
      // lowers the number of CloseHandle calls.
      if (GetLastError() == ERROR_ACCESS_DENIED) ++*failures;
      continue;
    }
    CloseHandle(event);
  }
  return 0;
}

TEST_F(WinsimKernelTest, CallsResourcesAndPlannedFailuresAreCountedExactlyAcrossThreads) {
  // Lets 500 calls through and fails the next 3, counted over all threads together: calls 501 to
  // 503, whichever threads make them.
  winsim::FailCall("CreateEventW", ERROR_ACCESS_DENIED, 500, 3);
  std::atomic<unsigned> failures{0};
  HANDLE threads[4];
  for (HANDLE& thread : threads) thread = CreateThread(nullptr, 0, CreateAndCloseEvents, &failures, 0, nullptr);
  // Waiting for all four keeps the failure counter on this stack alive while the threads use it,
  // and makes the totals final.
  ASSERT_EQ(WaitForMultipleObjects(4, threads, TRUE, INFINITE), WAIT_OBJECT_0);
  for (HANDLE thread : threads) CloseHandle(thread);
  EXPECT_EQ(failures.load(), 3u);
  // 4 threads times 1000 calls; failed calls count too.
  EXPECT_EQ(winsim::CallCount("CreateEventW"), 4000u);
  // One close for each event created, 4000 - 3, plus the four thread handles: 4001.
  EXPECT_EQ(winsim::CallCount("CloseHandle"), 4000u - 3u + 4u);
  EXPECT_EQ(winsim::CallCount("WaitForMultipleObjects"), 1u);
  EXPECT_EQ(winsim::CallCount("SetEvent"), 0u);
  ExpectNothingHeldAndNoFaults();
}

TEST_F(WinsimKernelTest, ClosingTwiceIsAFaultAndFailsWithInvalidHandle) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(CloseHandle(event));
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(CloseHandle(event));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // The misuse is expected here, so the recorded fault is compared instead of requiring that there
  // are none.
  EXPECT_EQ(winsim::Faults(), std::vector<std::string>{"CloseHandle on a closed handle"});
}

TEST_F(WinsimKernelTest, FailurePlanSkipsThenFailsThenSucceeds) {
  // Skip 1, fail 2: the first call succeeds, the second and third fail, and the fourth succeeds
  // again.
  winsim::FailCall("CreateEventW", ERROR_ACCESS_DENIED, 1, 2);
  HANDLE first = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_NE(first, nullptr);
  for (int i = 0; i < 2; ++i) {
    SetLastError(0xdeadbeef);
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  HANDLE fourth = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_NE(fourth, nullptr);
  EXPECT_EQ(winsim::CallCount("CreateEventW"), 4u);
  CloseHandle(first);
  CloseHandle(fourth);
}

TEST_F(WinsimKernelTest, SleepAdvancesTheVirtualClockAndCallsTheHook) {
  std::atomic<unsigned> hooked{0};
  winsim::OnSleep([&](unsigned index, DWORD ms) {
    // Sleeps are numbered from 1. With numbering from 0 the second sleep would be index 1, and
    // hooked would stay 0.
    if (index == 2) hooked = ms;
  });
  Sleep(1000);
  Sleep(250);
  EXPECT_EQ(winsim::Sleeps(), (std::vector<DWORD>{1000, 250}));
  // The clock is the sum of the requested sleeps, 1000 + 250.
  EXPECT_EQ(winsim::VirtualTimeMs(), 1250u);
  EXPECT_EQ(hooked.load(), 250u);
}

TEST_F(WinsimKernelTest, BoundedPrintfCutsAndTerminates) {
  WCHAR buffer[8];
  wmemset(buffer, L'#', 8);
  // The full text "abcdef-12" has 9 characters. The buffer holds 7 and the terminator, so the
  // digits are cut although the call reports failure.
  EXPECT_EQ(StringCchPrintfW(buffer, 8, L"%ls-%lu", L"abcdef", 12ul), STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_STREQ(buffer, L"abcdef-");
  // A text that fits replaces the cut one and is terminated after its 4 characters.
  EXPECT_EQ(StringCchPrintfW(buffer, 8, L"0x%02lx", 0xabul), S_OK);
  EXPECT_STREQ(buffer, L"0xab");
}

}  // namespace
