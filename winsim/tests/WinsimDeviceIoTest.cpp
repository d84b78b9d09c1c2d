// The simulated device's requests seen from another thread: what wakes a thread that
// waits for a request, and what winsim records where Windows would not tell the caller.
// Waits have no time limit: a lost wake-up shows as a test that CTest's time-out ends.
#include <windows.h>

#include "WinsimFixture.h"
#include "winsim/control_device.h"

namespace {

const wchar_t kPath[] = L"\\\\?\\root#switch#0000#{248801f3-19f5-472c-a8ae-36085db2c0a5}";

class WinsimDeviceIoTest : public WinsimTest {
 protected:
  void SetUp() override {
    WinsimTest::SetUp();
    winsim::device::Install(kPath);
    device = CreateFileW(kPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(overlapped.hEvent, nullptr);
  }
  void TearDown() override {
    if (device != INVALID_HANDLE_VALUE) CloseHandle(device);
    CloseHandle(overlapped.hEvent);
    WinsimTest::TearDown();
  }
  void StartPendingRead() {
    SetLastError(0xdeadbeef);
    ASSERT_FALSE(ReadFile(device, &value, sizeof value, nullptr, &overlapped));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  }

  HANDLE device = INVALID_HANDLE_VALUE;
  OVERLAPPED overlapped{};
  DWORD value = 0xdeadbeef;
};

// GetOverlappedResult(..., TRUE) on a thread of its own, with its outputs kept.
struct ResultWaiter {
  HANDLE device;
  OVERLAPPED* overlapped;
  BOOL ok = TRUE;
  DWORD error = 0;
  DWORD bytes = 0xdeadbeef;
  HANDLE thread = nullptr;

  static DWORD WINAPI Run(LPVOID parameter) {
    auto* self = static_cast<ResultWaiter*>(parameter);
    SetLastError(0xdeadbeef);
    self->ok = GetOverlappedResult(self->device, self->overlapped, &self->bytes, TRUE);
    self->error = GetLastError();
    return 0;
  }
  ResultWaiter(HANDLE file, OVERLAPPED* request) : device(file), overlapped(request) {
    thread = CreateThread(nullptr, 0, Run, this, 0, nullptr);
  }
  bool Join() {
    bool ended = WaitForSingleObject(thread, INFINITE) == WAIT_OBJECT_0;
    CloseHandle(thread);
    return ended;
  }
};

TEST_F(WinsimDeviceIoTest, AWaitForTheResultThatAStraySignalEndsFailsAsIncompleteAndIsAFault) {
  StartPendingRead();
  ResultWaiter waiter(device, &overlapped);
  ASSERT_TRUE(winsim::device::SignalWithoutCompleting());
  ASSERT_TRUE(waiter.Join());
  EXPECT_FALSE(waiter.ok);
  EXPECT_EQ(waiter.error, static_cast<DWORD>(ERROR_IO_INCOMPLETE));
  EXPECT_EQ(winsim::Faults(),
            std::vector<std::string>{"GetOverlappedResult waited for a request whose event was signalled before it "
                                     "completed"});
  // The request is still there, and its completion still reaches the caller.
  EXPECT_TRUE(winsim::device::HasPendingRequest());
  winsim::device::QueueValue(7);
  DWORD bytes = 0;
  EXPECT_TRUE(GetOverlappedResult(device, &overlapped, &bytes, FALSE));
  EXPECT_EQ(bytes, 4u);
  EXPECT_EQ(value, 7u);
}

TEST_F(WinsimDeviceIoTest, AValueDeliveredFromAnotherThreadEndsAWaitForTheResult) {
  StartPendingRead();
  ResultWaiter waiter(device, &overlapped);
  winsim::device::QueueValue(3);
  ASSERT_TRUE(waiter.Join());
  EXPECT_TRUE(waiter.ok);
  EXPECT_EQ(waiter.bytes, 4u);
  EXPECT_EQ(value, 3u);
  EXPECT_EQ(WaitForSingleObject(overlapped.hEvent, 0), WAIT_OBJECT_0);
  EXPECT_EQ(winsim::Faults(), std::vector<std::string>{});
}

// Waits on the request's event, as the service's device loop does.
DWORD WINAPI WaitForEvent(LPVOID parameter) { return WaitForSingleObject(static_cast<HANDLE>(parameter), INFINITE); }

TEST_F(WinsimDeviceIoTest, ClosingTheDeviceUnderAPendingRequestEndsItWakesItsWaiterAndIsAFault) {
  StartPendingRead();
  HANDLE waiter = CreateThread(nullptr, 0, WaitForEvent, overlapped.hEvent, 0, nullptr);
  ASSERT_NE(waiter, nullptr);
  ASSERT_TRUE(CloseHandle(device));
  device = INVALID_HANDLE_VALUE;
  ASSERT_EQ(WaitForSingleObject(waiter, INFINITE), WAIT_OBJECT_0);
  DWORD waited = 0;
  ASSERT_TRUE(GetExitCodeThread(waiter, &waited));
  CloseHandle(waiter);
  EXPECT_EQ(waited, WAIT_OBJECT_0);
  EXPECT_EQ(overlapped.Internal, static_cast<ULONG_PTR>(ERROR_OPERATION_ABORTED));
  EXPECT_EQ(value, 0xdeadbeefu);
  EXPECT_FALSE(winsim::device::HasPendingRequest());
  EXPECT_EQ(winsim::Faults(), std::vector<std::string>{"CloseHandle on a device with a pending request"});
}

}  // namespace
