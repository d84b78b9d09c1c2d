/*
 * Opens the switch device as a client would and plays both sides: SwitchControl tells the driver
 * what to answer, and requests on the device handle show what arrives. Blocking reads run on a
 * ReadThread so that the main thread can deliver, fail or cancel them meanwhile. The checks share
 * one handle and one driver queue, so each uses up the results it delivers before the next begins.
 * The device must be idle at the start, and closing the handle is checked last.
 */
#include "SwitchChecks.h"

#include <windows.h>
#include <setupapi.h>
#include <winioctl.h>

#include "RadioSwitchDevice.h"
#include "../common/RigFailure.h"
#include "../common/SwitchControl.h"
#include "ResourceHolders.h"

#include <cstddef>
#include <vector>

namespace rig {
namespace {

// The longest that a check waits for a read to pend or to finish.
constexpr DWORD kWaitMs = 10000;

std::wstring Number(unsigned long value) { return std::to_wstring(value); }

// The service's lookup: the first present interface of the switch class.
bool FindSwitchInterface(ProbeReport &report, std::wstring &path) {
  DeviceInfoSet set(
      SetupDiGetClassDevsW(&GUID_DEVINTERFACE_RADIO_SWITCH, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
  if (!set.valid()) return report.Expect(false, L"lookup", L"SetupDiGetClassDevsW error " + Number(GetLastError()));
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof(data);
  if (!SetupDiEnumDeviceInterfaces(set.get(), nullptr, &GUID_DEVINTERFACE_RADIO_SWITCH, 0, &data))
    return report.Expect(false, L"lookup", L"SetupDiEnumDeviceInterfaces(0) error " + Number(GetLastError()));
  DWORD required = 0;
  // Called without a buffer, so it is expected to fail; it is made for the size in bytes that it
  // stores in required.
  SetupDiGetDeviceInterfaceDetailW(set.get(), &data, nullptr, 0, &required, nullptr);
  // At least the size of the structure, so that cbSize can be written even if the size query
  // yielded 0.
  std::vector<std::byte> buffer(
      required > sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) ? required : sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W));
  auto *detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W *>(buffer.data());
  // This is the size of the fixed structure, not of the buffer; SetupAPI refuses other values.
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
  if (!SetupDiGetDeviceInterfaceDetailW(set.get(), &data, detail, required, nullptr, nullptr))
    return report.Expect(false, L"lookup", L"SetupDiGetDeviceInterfaceDetailW error " + Number(GetLastError()));
  path = detail->DevicePath;
  return report.Expect(true, L"lookup", path + L" (detail size " + Number(required) + L")");
}

// One synchronous 4-byte read on its own thread, so that the main thread can
// deliver, cancel or give up.
class ReadThread {
 public:
  explicit ReadThread(HANDLE device) : m_device(device) {
    // The fields already have their initial values here, so the new thread can use the object at
    // once. It does not touch m_thread, which is assigned only after the thread has started.
    m_thread = KernelHandle(CreateThread(nullptr, 0, &ReadThread::Run, this, 0, nullptr));
    Check(m_thread.valid(), L"CreateThread");
  }
  // The running thread holds the address of this object, so it cannot be copied.
  ReadThread(const ReadThread &) = delete;
  ReadThread &operator=(const ReadThread &) = delete;
  ~ReadThread() {
    // Never leave the thread blocked in the driver behind us.
    if (WaitForSingleObject(m_thread.get(), 0) != WAIT_OBJECT_0) {
      CancelIoEx(m_device, nullptr);
      // The thread still writes its result into this object, which therefore must not go away
      // before the thread ends.
      WaitForSingleObject(m_thread.get(), INFINITE);
    }
  }

  // A timeout of 0 only polls. The result fields below belong to the thread until this has
  // returned true.
  bool Finished(DWORD timeoutMs) { return WaitForSingleObject(m_thread.get(), timeoutMs) == WAIT_OBJECT_0; }
  BOOL ok = FALSE;
  DWORD error = 0;
  DWORD value = 0xDEADBEEF;
  DWORD bytes = 0xDEADBEEF;

 private:
  static DWORD WINAPI Run(void *context) {
    auto *self = static_cast<ReadThread *>(context);
    // Marks the last error so that a failure that sets none shows up as this number and not as a
    // leftover.
    SetLastError(0xDEADBEEF);
    self->ok = ReadFile(self->m_device, &self->value, sizeof(self->value), &self->bytes, nullptr);
    // The last error is kept per thread, so it has to be fetched here and not by the thread that
    // waits.
    self->error = self->ok ? 0 : GetLastError();
    return 0;
  }

  HANDLE m_device;
  KernelHandle m_thread;
};

std::wstring DescribeRead(BOOL ok, DWORD error, DWORD value, DWORD bytes) {
  if (!ok) return L"failed with error " + Number(error);
  return L"value " + Number(value) + L", " + Number(bytes) + L" bytes";
}

void CheckStatusRequest(ProbeReport &report, HANDLE device, SwitchControl &control) {
  control.SetStatusAnswer(false, 2);
  DWORD value = 0xDEADBEEF;
  DWORD bytes = 0xDEADBEEF;
  SetLastError(0xDEADBEEF);
  BOOL ok =
      DeviceIoControl(device, IOCTL_RADIO_SWITCH_QUERY_STATUS, nullptr, 0, &value, sizeof(value), &bytes, nullptr);
  DWORD error = ok ? 0 : GetLastError();
  report.Expect(ok && value == 2 && bytes == 4, L"status request answers 2", DescribeRead(ok, error, value, bytes));

  control.SetStatusAnswer(true, 0);
  // The first request left 2 here. The marker is put back to show that a failed request writes
  // nothing to the caller's buffer.
  value = 0xDEADBEEF;
  SetLastError(0xDEADBEEF);
  ok = DeviceIoControl(device, IOCTL_RADIO_SWITCH_QUERY_STATUS, nullptr, 0, &value, sizeof(value), &bytes, nullptr);
  error = ok ? 0 : GetLastError();
  report.Expect(!ok && error == ERROR_IO_DEVICE && value == 0xDEADBEEF, L"status request fails when told",
                DescribeRead(ok, error, value, bytes));
  // Leaves the driver answering successfully again, with 0.
  control.SetStatusAnswer(false, 0);
}

void CheckQueuedValue(ProbeReport &report, HANDLE device, SwitchControl &control) {
  // No read is waiting yet, so the driver queues the value and the read that follows takes it
  // without pending.
  control.DeliverValue(7);
  ReadThread read(device);
  bool finished = read.Finished(kWaitMs);
  report.Expect(finished && read.ok && read.value == 7 && read.bytes == 4,
                L"value delivered before the read completes it at once",
                finished ? DescribeRead(read.ok, read.error, read.value, read.bytes) : L"read still pending");
}

void CheckBlockingRead(ProbeReport &report, HANDLE device, SwitchControl &control) {
  ReadThread read(device);
  // The driver must report the read as pending first; the poll then confirms that the thread has
  // not returned after all.
  bool pending = control.WaitReadPending(kWaitMs) && !read.Finished(0);
  report.Expect(pending, L"read blocks until a value is delivered", pending ? L"pending" : L"did not block");
  control.DeliverValue(3);
  bool finished = read.Finished(kWaitMs);
  report.Expect(finished && read.ok && read.value == 3 && read.bytes == 4, L"delivered value completes the read",
                finished ? DescribeRead(read.ok, read.error, read.value, read.bytes) : L"read still pending");
}

void CheckNotReady(ProbeReport &report, HANDLE device, SwitchControl &control) {
  ReadThread read(device);
  bool pending = control.WaitReadPending(kWaitMs);
  // The driver applies this to the read that is already waiting.
  control.FailNextRead();
  bool finished = read.Finished(kWaitMs);
  report.Expect(pending && finished && !read.ok && read.error == ERROR_NOT_READY, L"pending read fails not ready",
                finished ? DescribeRead(read.ok, read.error, read.value, read.bytes) : L"read still pending");

  // Now no read is waiting, so the failure is queued and meets the next read instead.
  control.FailNextRead();
  ReadThread next(device);
  finished = next.Finished(kWaitMs);
  report.Expect(finished && !next.ok && next.error == ERROR_NOT_READY, L"next read fails not ready",
                finished ? DescribeRead(next.ok, next.error, next.value, next.bytes) : L"read still pending");
}

void CheckCancel(ProbeReport &report, HANDLE device, SwitchControl &control) {
  ReadThread read(device);
  // Without a pending read the cancel would have nothing to act on, so the check ends here and the
  // destructor sees to the thread.
  if (!report.Expect(control.WaitReadPending(kWaitMs), L"read pending before the cancel", L"waited")) return;
  SetLastError(0xDEADBEEF);
  // CancelIoEx reaches requests that other threads issued on the handle, which CancelIo would not.
  BOOL cancelled = CancelIoEx(device, nullptr);
  DWORD cancelError = cancelled ? 0 : GetLastError();
  bool finished = read.Finished(kWaitMs);
  report.Expect(cancelled && finished && !read.ok && read.error == ERROR_OPERATION_ABORTED,
                L"CancelIoEx from another thread ends the pending read",
                cancelled
                    ? (finished ? DescribeRead(read.ok, read.error, read.value, read.bytes) : L"read still pending")
                    : L"CancelIoEx failed with error " + Number(cancelError));
}

}  // namespace

void CheckSwitchDevice(ProbeReport &report) {
  SwitchControl control;
  RIG_SWITCH_STATE before = control.QueryState();
  // A foreign pending read would take the values delivered here, and a leftover result would
  // answer the first read in place of the expected one.
  if (!report.Expect(before.PendingReads == 0 && before.QueuedResults == 0, L"switch idle",
                     Number(before.PendingReads) + L" reads pending, " + Number(before.QueuedResults) +
                         L" results queued (is the service running?)"))
    return;

  std::wstring path;
  if (!FindSwitchInterface(report, path)) return;
  SetLastError(0xDEADBEEF);
  // Opened without the overlapped flag, so ReadFile blocks until the driver completes the read.
  FileHandle device(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!report.Expect(device.valid(), L"open", device.valid() ? path : L"error " + Number(GetLastError()))) return;

  CheckStatusRequest(report, device.get(), control);
  CheckQueuedValue(report, device.get(), control);
  CheckBlockingRead(report, device.get(), control);
  CheckNotReady(report, device.get(), control);
  CheckCancel(report, device.get(), control);

  RIG_SWITCH_STATE open = control.QueryState();
  // Closed by hand so that the count can be read afterwards. The check compares the two counts,
  // for example 1 and 0, so that handles held elsewhere do not upset it.
  device.reset();
  RIG_SWITCH_STATE closed = control.QueryState();
  report.Expect(closed.OpenHandles + 1 == open.OpenHandles && closed.PendingReads == 0, L"close",
                Number(open.OpenHandles) + L" handles open before, " + Number(closed.OpenHandles) + L" after");
}

}  // namespace rig
