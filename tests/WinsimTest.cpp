// The simulated kernel objects behave as the product relies on: events, threads, the
// virtual clock, failure plans, bounded formatting and handle misuse detection.
#include <windows.h>
#include <strsafe.h>

#include <atomic>

#include "WinsimFixture.h"

namespace {

using WinsimKernelTest = WinsimTest;

// Drives the simulated Win32 calls directly and compares what they return with the records that
// winsim keeps: live handles, call counts, faults, sleeps and virtual time. Handles are made, used
// and closed through the ordinary API, so a record must follow from those calls. A test that
// misuses a handle reads the fault list itself, while clean runs end with the shared check for
// nothing held.
TEST_F(WinsimKernelTest, ManualResetEventStaysSignalledUntilReset) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  EXPECT_EQ(winsim::LiveCount(winsim::resource::kEvent), 1);
  ASSERT_TRUE(CloseHandle(event));
  ExpectNothingHeldAndNoFaults();
}

DWORD WINAPI SignalFromThread(LPVOID parameter) {
  // The event is set before the thread returns, so a waiter that has seen the thread end can test
  // the event with a zero timeout.
  SetEvent(static_cast<HANDLE>(parameter));
  return 42;
}

TEST_F(WinsimKernelTest, ThreadRunsAndItsHandleSignalsAtTheEnd) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, SignalFromThread, event, 0, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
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
  // Only b starts signalled, so the result is its index in the array, 1, and the infinite wait
  // returns.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
  // An auto-reset event is consumed by the wait that it satisfied.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);
  CloseHandle(a);
  CloseHandle(b);
}

TEST_F(WinsimKernelTest, ClosingTwiceIsAFaultAndFailsWithInvalidHandle) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(CloseHandle(event));
  // A marker value shows that the failing call sets the error code itself.
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(CloseHandle(event));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(winsim::Faults(), std::vector<std::string>{"CloseHandle on a closed handle"});
}

TEST_F(WinsimKernelTest, FailurePlanSkipsThenFailsThenSucceeds) {
  // Skip 1, fail 2: call 1 succeeds, calls 2 and 3 fail, call 4 succeeds. Failed calls count too,
  // hence 4 below.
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
    // The hook's index starts at 1, so index 2 is the 250 ms sleep.
    if (index == 2) hooked = ms;
  });
  Sleep(1000);
  Sleep(250);
  EXPECT_EQ(winsim::Sleeps(), (std::vector<DWORD>{1000, 250}));
  EXPECT_EQ(winsim::VirtualTimeMs(), 1250u);
  EXPECT_EQ(hooked.load(), 250u);
}

TEST_F(WinsimKernelTest, BoundedPrintfCutsAndTerminates) {
  WCHAR buffer[8];
  wmemset(buffer, L'#', 8);
  // The full text "abcdef-12" has 9 characters; 8 cells hold 7 and the terminator, which must
  // overwrite a filler sign.
  EXPECT_EQ(StringCchPrintfW(buffer, 8, L"%ls-%lu", L"abcdef", 12ul), STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_STREQ(buffer, L"abcdef-");
  EXPECT_EQ(StringCchPrintfW(buffer, 8, L"0x%02lx", 0xabul), S_OK);
  EXPECT_STREQ(buffer, L"0xab");
}

}  // namespace
