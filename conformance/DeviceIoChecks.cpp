// Device I/O on the switch device, synchronous and overlapped: a request that cannot
// complete at once is pending (FALSE, ERROR_IO_PENDING) with its event reset; the event
// is signalled before the completion can be seen; an incomplete request is reported
// as such; cancelled, not-ready and failed requests give their codes; the status
// request returns its 4 bytes and refuses a short buffer.
#include <windows.h>
#include <setupapi.h>
#include <winioctl.h>

#include <vector>

#include "Check.h"
#include "Checks.h"
#include "Fixture.h"
#include "RadioSwitchDevice.h"

namespace conformance {
namespace {

const DWORD kWaitMs = 10000;
const unsigned kRaceRounds = 100;

// The device path of the first present interface of the switch class, as the service
// finds it.
std::wstring SwitchPath() {
  HDEVINFO set =
      SetupDiGetClassDevsW(&GUID_DEVINTERFACE_RADIO_SWITCH, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return L"";
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  std::wstring path;
  if (SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_RADIO_SWITCH, 0, &data)) {
    DWORD required = 0;
    SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr);
    if (required >= sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
      std::vector<BYTE> buffer(required);
      auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
      detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
      if (SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr)) path = detail->DevicePath;
    }
  }
  SetupDiDestroyDeviceInfoList(set);
  return path;
}

HANDLE OpenSwitch(bool overlapped) {
  std::wstring path = SwitchPath();
  HANDLE device = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
  CHECK(device != INVALID_HANDLE_VALUE, "opening %s: error %lu", Printable(path).c_str(),
        static_cast<unsigned long>(GetLastError()));
  return device;
}

// One synchronous 4-byte read on a thread of its own.
struct SyncRead {
  HANDLE device;
  BOOL ok = FALSE;
  DWORD error = 0;
  DWORD value = 0xdeadbeef;
  DWORD bytes = 0xdeadbeef;
  HANDLE thread = nullptr;

  static DWORD WINAPI Run(LPVOID parameter) {
    auto* self = static_cast<SyncRead*>(parameter);
    SetLastError(0xdeadbeef);
    self->ok = ReadFile(self->device, &self->value, sizeof self->value, &self->bytes, nullptr);
    self->error = self->ok ? 0 : GetLastError();
    return 0;
  }
  explicit SyncRead(HANDLE file) : device(file) { thread = CreateThread(nullptr, 0, Run, this, 0, nullptr); }
  bool Finished(DWORD ms) const { return WaitForSingleObject(thread, ms) == WAIT_OBJECT_0; }
  ~SyncRead() {
    // Never leave the thread blocked in the driver: CancelIoEx is what ends it on both sides.
    if (!Finished(0)) {
      CancelIoEx(device, nullptr);
      WaitForSingleObject(thread, INFINITE);
    }
    CloseHandle(thread);
  }
};

// Delivers `value` from another thread as soon as a read is pending.
struct DeliverWhenPending {
  DWORD value;
  bool sawPending = false;
  HANDLE thread = nullptr;

  static DWORD WINAPI Run(LPVOID parameter) {
    auto* self = static_cast<DeliverWhenPending*>(parameter);
    self->sawPending = fixture::WaitReadPending(kWaitMs);
    if (self->sawPending) fixture::DeliverValue(self->value);
    return 0;
  }
  explicit DeliverWhenPending(DWORD v) : value(v) { thread = CreateThread(nullptr, 0, Run, this, 0, nullptr); }
  bool Join() {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return sawPending;
  }
};

void SynchronousReadBlocksUntilAValueArrives() {
  HANDLE device = OpenSwitch(false);
  {
    SyncRead read(device);
    CHECK(fixture::WaitReadPending(kWaitMs), "the read is pending");
    CHECK(!read.Finished(0), "the read blocks while nothing is delivered");
    fixture::DeliverValue(5);
    CHECK(read.Finished(kWaitMs), "the delivered value ends the read");
    CHECK(read.ok && read.value == 5 && read.bytes == 4, "read: ok %d error %lu value %lu bytes %lu", read.ok,
          static_cast<unsigned long>(read.error), static_cast<unsigned long>(read.value),
          static_cast<unsigned long>(read.bytes));
  }
  // A value delivered ahead of the read completes it at once.
  fixture::DeliverValue(7);
  DWORD value = 0xdeadbeef;
  DWORD bytes = 0xdeadbeef;
  CHECK(ReadFile(device, &value, sizeof value, &bytes, nullptr) && value == 7 && bytes == 4,
        "queued value: value %lu bytes %lu", static_cast<unsigned long>(value), static_cast<unsigned long>(bytes));
  CloseHandle(device);
}

void NotReadyReadFailsWith21() {
  HANDLE device = OpenSwitch(false);
  fixture::FailNextRead();
  DWORD value = 0xdeadbeef;
  DWORD bytes = 0xdeadbeef;
  SetLastError(0xdeadbeef);
  BOOL ok = ReadFile(device, &value, sizeof value, &bytes, nullptr);
  CHECK(!ok, "next read: ok %d", ok);
  CHECK_LAST_ERROR(ERROR_NOT_READY);
  CHECK(value == 0xdeadbeef, "no value on failure: %lu", static_cast<unsigned long>(value));
  CHECK(bytes == 0, "no bytes on failure: %lu", static_cast<unsigned long>(bytes));
  {
    SyncRead read(device);
    CHECK(fixture::WaitReadPending(kWaitMs), "the read is pending");
    fixture::FailNextRead();
    // Two checks: the message's arguments may be read before the condition, and the
    // reading thread's results may be read only once it has ended.
    CHECK(read.Finished(kWaitMs), "the not-ready answer ends the read");
    CHECK(!read.ok && read.error == ERROR_NOT_READY, "pending read: ok %d error %lu", read.ok,
          static_cast<unsigned long>(read.error));
  }
  CloseHandle(device);
}

void CancelEndsASynchronousReadOfAnotherThread() {
  HANDLE device = OpenSwitch(false);
  SyncRead read(device);
  CHECK(fixture::WaitReadPending(kWaitMs), "the read is pending");
  SetLastError(0xdeadbeef);
  CHECK(CancelIoEx(device, nullptr), "CancelIoEx: error %lu", static_cast<unsigned long>(GetLastError()));
  CHECK(read.Finished(kWaitMs), "the cancel ends the read");
  CHECK(!read.ok && read.error == ERROR_OPERATION_ABORTED, "read: ok %d error %lu", read.ok,
        static_cast<unsigned long>(read.error));
  SetLastError(0xdeadbeef);
  BOOL again = CancelIoEx(device, nullptr);
  // Known Wine difference. Windows documents that CancelIoEx that finds no request to
  // cancel returns FALSE with ERROR_NOT_FOUND; Wine 8 returns TRUE here, on a synchronous
  // handle whose read has ended. winsim follows Windows, since a product that reads the
  // result must see what Windows reports.
  TODO_WINE {
    CHECK(!again, "nothing left to cancel: result %d", again);
    CHECK_LAST_ERROR(ERROR_NOT_FOUND);
  }
  CloseHandle(device);
}

void StatusRequestReturnsFourBytes() {
  HANDLE device = OpenSwitch(false);
  struct Case {
    bool fail;
    DWORD answer;
  } cases[] = {{false, 0}, {false, 2}, {false, 0xfffffffe}, {true, 0}};
  for (const Case& c : cases) {
    Context context(c.fail ? "failing" : "answer " + std::to_string(c.answer));
    if (c.fail) {
      fixture::FailStatus();
    } else {
      fixture::AnswerStatus(c.answer);
    }
    DWORD value = 0xdeadbeef;
    DWORD bytes = 0xdeadbeef;
    SetLastError(0xdeadbeef);
    BOOL ok =
        DeviceIoControl(device, IOCTL_RADIO_SWITCH_QUERY_STATUS, nullptr, 0, &value, sizeof value, &bytes, nullptr);
    DWORD error = GetLastError();
    if (c.fail) {
      CHECK(!ok && error == fixture::kStatusFailure, "ok %d error %lu", ok, static_cast<unsigned long>(error));
      CHECK(value == 0xdeadbeef, "value untouched: %lu", static_cast<unsigned long>(value));
    } else {
      CHECK(ok && value == c.answer && bytes == 4, "ok %d error %lu value %lu bytes %lu", ok,
            static_cast<unsigned long>(error), static_cast<unsigned long>(value), static_cast<unsigned long>(bytes));
    }
  }
  fixture::AnswerStatus(0);
  CloseHandle(device);
}

void StatusRequestRefusesAShortBuffer() {
  HANDLE device = OpenSwitch(false);
  fixture::AnswerStatus(3);
  WORD half = 0xbeef;
  DWORD bytes = 0xdeadbeef;
  SetLastError(0xdeadbeef);
  BOOL ok = DeviceIoControl(device, IOCTL_RADIO_SWITCH_QUERY_STATUS, nullptr, 0, &half, sizeof half, &bytes, nullptr);
  CHECK(!ok, "2 bytes: ok %d", ok);
  CHECK_LAST_ERROR(ERROR_INSUFFICIENT_BUFFER);
  CHECK(half == 0xbeef, "nothing written: %x", half);
  // Known Wine difference. Windows documents that when the output buffer is too small
  // for any data, the call fails with ERROR_INSUFFICIENT_BUFFER and the byte count is
  // zero; Wine 8 leaves the count untouched. winsim follows Windows, so that a caller that
  // reads the count after a failure sees a defined value.
  TODO_WINE CHECK(bytes == 0, "no bytes returned: %lu", static_cast<unsigned long>(bytes));
  SetLastError(0xdeadbeef);
  ok = DeviceIoControl(device, IOCTL_RADIO_SWITCH_QUERY_STATUS, nullptr, 0, nullptr, 0, &bytes, nullptr);
  CHECK(!ok, "no buffer: ok %d", ok);
  CHECK_LAST_ERROR(ERROR_INSUFFICIENT_BUFFER);
  fixture::AnswerStatus(0);
  CloseHandle(device);
}

void ReadIntoAShortBufferIsRefused() {
  // The device hands out whole 4-byte values only: a smaller buffer is refused at once
  // and takes no value from the device.
  HANDLE device = OpenSwitch(false);
  fixture::DeliverValue(6);
  WORD half = 0xbeef;
  DWORD bytes = 0xdeadbeef;
  SetLastError(0xdeadbeef);
  BOOL ok = ReadFile(device, &half, sizeof half, &bytes, nullptr);
  CHECK(!ok, "2 bytes: ok %d", ok);
  CHECK_LAST_ERROR(ERROR_INSUFFICIENT_BUFFER);
  CHECK(half == 0xbeef && bytes == 0, "nothing read: %x, %lu bytes", half, static_cast<unsigned long>(bytes));
  if (!ok) {
    DWORD value = 0xdeadbeef;
    CHECK(ReadFile(device, &value, sizeof value, &bytes, nullptr) && value == 6, "the value is still there: %lu",
          static_cast<unsigned long>(value));
  }
  CloseHandle(device);
}

// An overlapped handle on the switch device with a manual-reset event, for one request
// at a time, and that request's outputs preset.
struct OverlappedDevice {
  HANDLE device = OpenSwitch(true);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED overlapped{};
  DWORD value = 0xdeadbeef;
  DWORD bytes = 0xdeadbeef;

  OverlappedDevice() { Next(); }
  ~OverlappedDevice() {
    CloseHandle(event);
    CloseHandle(device);
  }
  OverlappedDevice(const OverlappedDevice&) = delete;
  OverlappedDevice& operator=(const OverlappedDevice&) = delete;
  // Ready for the next request.
  void Next() {
    overlapped = OVERLAPPED{};
    overlapped.hEvent = event;
    value = 0xdeadbeef;
    bytes = 0xdeadbeef;
  }
  BOOL Read() {
    SetLastError(0xdeadbeef);
    return ReadFile(device, &value, sizeof value, nullptr, &overlapped);
  }
  BOOL QueryStatus() {
    SetLastError(0xdeadbeef);
    return DeviceIoControl(device, IOCTL_RADIO_SWITCH_QUERY_STATUS, nullptr, 0, &value, sizeof value, nullptr,
                           &overlapped);
  }
  BOOL Result(BOOL wait) {
    SetLastError(0xdeadbeef);
    return GetOverlappedResult(device, &overlapped, &bytes, wait);
  }
  bool EventSet() const { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }
};

void OverlappedReadIsPendingUntilAValueArrives() {
  OverlappedDevice request;
  SetEvent(request.event);  // signalled: the read must reset it
  BOOL ok = request.Read();
  CHECK(!ok, "ReadFile: ok %d", ok);
  CHECK_LAST_ERROR(ERROR_IO_PENDING);
  CHECK(!request.EventSet(), "the event is reset when the request starts");
  ok = request.Result(FALSE);
  CHECK(!ok, "GetOverlappedResult while pending: ok %d", ok);
  CHECK_LAST_ERROR(ERROR_IO_INCOMPLETE);
  CHECK(request.overlapped.Internal == 0x103, "Internal while pending: %lx",
        static_cast<unsigned long>(request.overlapped.Internal));
  fixture::DeliverValue(3);
  CHECK(WaitForSingleObject(request.event, kWaitMs) == WAIT_OBJECT_0, "the completion signals the event");
  ok = request.Result(FALSE);
  CHECK(ok && request.bytes == 4 && request.value == 3, "completed: ok %d bytes %lu value %lu", ok,
        static_cast<unsigned long>(request.bytes), static_cast<unsigned long>(request.value));
  CHECK(request.overlapped.Internal == 0 && request.overlapped.InternalHigh == 4, "Internal %lx InternalHigh %lu",
        static_cast<unsigned long>(request.overlapped.Internal),
        static_cast<unsigned long>(request.overlapped.InternalHigh));
}

void OverlappedReadThatWasQueuedIsPending() {
  // Whatever the timing of the delivery, a read that the device queued never comes back
  // as completed, and its event is set by the time its completion can be seen.
  OverlappedDevice request;
  unsigned wrongResult = 0;
  unsigned lateEvent = 0;
  unsigned wrongValue = 0;
  for (unsigned round = 1; round <= kRaceRounds; ++round) {
    request.Next();
    DeliverWhenPending delivery(round);
    BOOL ok = request.Read();
    if (ok || GetLastError() != ERROR_IO_PENDING) ++wrongResult;
    BOOL done = request.Result(TRUE);
    if (!request.EventSet()) ++lateEvent;
    if (!done || request.value != round || request.bytes != 4) ++wrongValue;
    if (!delivery.Join()) {
      CHECK(false, "round %u: no read was pending", round);
      break;
    }
  }
  CHECK(wrongResult == 0, "%u of %u queued reads did not return FALSE with ERROR_IO_PENDING", wrongResult, kRaceRounds);
  CHECK(lateEvent == 0, "%u of %u completions were visible before their event was set", lateEvent, kRaceRounds);
  CHECK(wrongValue == 0, "%u of %u reads did not complete with their value", wrongValue, kRaceRounds);
}

void OverlappedReadOfAQueuedValue() {
  // A value waiting for the read may complete it at once (TRUE) or through the pending
  // path: both are what Windows allows; either way the value and the event are there.
  OverlappedDevice request;
  fixture::DeliverValue(9);
  BOOL ok = request.Read();
  if (!ok) CHECK_LAST_ERROR(ERROR_IO_PENDING);
  ok = request.Result(TRUE);
  CHECK(ok && request.value == 9 && request.bytes == 4, "value %lu bytes %lu",
        static_cast<unsigned long>(request.value), static_cast<unsigned long>(request.bytes));
  CHECK(request.EventSet(), "the event is set");
}

void OverlappedReadCancelledAndNotReady() {
  OverlappedDevice request;
  CHECK(!request.Read(), "read pending");
  CHECK_LAST_ERROR(ERROR_IO_PENDING);
  SetLastError(0xdeadbeef);
  CHECK(CancelIoEx(request.device, &request.overlapped), "CancelIoEx: error %lu",
        static_cast<unsigned long>(GetLastError()));
  BOOL ok = request.Result(TRUE);
  CHECK(!ok, "cancelled: ok %d", ok);
  CHECK_LAST_ERROR(ERROR_OPERATION_ABORTED);
  CHECK(request.bytes == 0 && request.value == 0xdeadbeef, "bytes %lu value %lu",
        static_cast<unsigned long>(request.bytes), static_cast<unsigned long>(request.value));
  SetLastError(0xdeadbeef);
  CHECK(!CancelIoEx(request.device, &request.overlapped), "cancel again");
  CHECK_LAST_ERROR(ERROR_NOT_FOUND);

  request.Next();
  CHECK(!request.Read(), "second read pending");
  CHECK_LAST_ERROR(ERROR_IO_PENDING);
  CHECK(fixture::WaitReadPending(kWaitMs), "the device holds the read");
  fixture::FailNextRead();
  ok = request.Result(TRUE);
  CHECK(!ok, "not ready: ok %d", ok);
  CHECK_LAST_ERROR(ERROR_NOT_READY);
}

void OverlappedStatusRequestCompletes() {
  OverlappedDevice request;
  fixture::AnswerStatus(2);
  BOOL ok = request.QueryStatus();
  if (!ok) CHECK_LAST_ERROR(ERROR_IO_PENDING);  // completed at once or pending, as a read may
  ok = request.Result(TRUE);
  CHECK(ok && request.value == 2 && request.bytes == 4, "value %lu bytes %lu",
        static_cast<unsigned long>(request.value), static_cast<unsigned long>(request.bytes));
  CHECK(request.EventSet(), "the event is set");
  fixture::AnswerStatus(0);
}

}  // namespace

void DeviceIoChecks() {
  Run("device: synchronous read", SynchronousReadBlocksUntilAValueArrives);
  Run("device: not-ready read", NotReadyReadFailsWith21);
  Run("device: cancel of a synchronous read", CancelEndsASynchronousReadOfAnotherThread);
  Run("device: status request", StatusRequestReturnsFourBytes);
  Run("device: status request, short buffer", StatusRequestRefusesAShortBuffer);
  Run("device: read into a short buffer", ReadIntoAShortBufferIsRefused);
  Run("device: overlapped read pending", OverlappedReadIsPendingUntilAValueArrives);
  Run("device: overlapped read that was queued", OverlappedReadThatWasQueuedIsPending);
  Run("device: overlapped read of a waiting value", OverlappedReadOfAQueuedValue);
  Run("device: overlapped read cancelled, not ready", OverlappedReadCancelledAndNotReady);
  Run("device: overlapped status request", OverlappedStatusRequestCompletes);
}

}  // namespace conformance
