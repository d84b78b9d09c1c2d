/*
 * Sends requests to the driver's control device over one overlapped handle that the constructor
 * opens. Most methods go through Send, which blocks until the driver has finished and throws
 * RigFailure on an error or an unexpected output size. WaitReadPending issues its own request,
 * because it has to give up after a timeout and report that as false instead of throwing.
 */
#include "SwitchControl.h"

#include "RigFailure.h"
#include "TimingStamps.h"

namespace rig {

SwitchControl::SwitchControl()
    : m_device(CreateFileW(RIG_CONTROL_USER_PATH, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr)) {
  Check(m_device.valid(),
        L"opening the rig's control device " RIG_CONTROL_USER_PATH L" (is the driver started? rigctl driver start)");
}

// Every request but the wait completes at once; the handle is overlapped only so
// that the wait can be given up after a timeout.
void SwitchControl::Send(DWORD code, const void *input, DWORD inputSize, void *output, DWORD outputSize,
                         const wchar_t *what, bool stampReadCompletion) {
  // An overlapped handle needs an OVERLAPPED for each request; its own manual-reset event keeps
  // this wait apart from other requests on the same handle.
  KernelHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Check(event.valid(), L"CreateEventW");
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.get();
  DWORD returned = 0;
  if (stampReadCompletion) TakeStamp(StampKind::ReadCompletion);
  BOOL ok = DeviceIoControl(m_device.get(), code, const_cast<void *>(input), inputSize, output, outputSize, &returned,
                            &overlapped);
  // ERROR_IO_PENDING only means that the request has not finished yet. The blocking wait also
  // keeps the OVERLAPPED and the caller's buffers in scope until the driver is done with them.
  if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(m_device.get(), &overlapped, &returned, TRUE);
  Check(ok != FALSE, what);
  if (returned != outputSize)
    Fail(std::wstring(what) + L": the driver returned " + std::to_wstring(returned) + L" bytes, not " +
         std::to_wstring(outputSize));
}

void SwitchControl::DeliverValue(ULONG value) {
  // The start of the switch path for the benchmark: a pending read completes inside this request.
  Send(IOCTL_RIG_DELIVER_VALUE, &value, sizeof(value), nullptr, 0, L"delivering a switch value", true);
}

void SwitchControl::FailNextRead() {
  Send(IOCTL_RIG_FAIL_NEXT_READ, nullptr, 0, nullptr, 0, L"making the next read fail not ready");
}

void SwitchControl::SetStatusAnswer(bool fail, ULONG value) {
  RIG_STATUS_ANSWER answer{fail ? 1UL : 0UL, value};
  Send(IOCTL_RIG_SET_STATUS_ANSWER, &answer, sizeof(answer), nullptr, 0, L"setting the status answer");
}

RIG_SWITCH_STATE SwitchControl::QueryState() {
  RIG_SWITCH_STATE state{};
  Send(IOCTL_RIG_QUERY_STATE, nullptr, 0, &state, sizeof(state), L"reading the switch state");
  return state;
}

bool SwitchControl::WaitReadPending(DWORD timeoutMs) {
  KernelHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Check(event.valid(), L"CreateEventW");
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.get();
  DWORD returned = 0;
  // Success here means that the request completed at once, so there is nothing to wait for or
  // cancel.
  if (DeviceIoControl(m_device.get(), IOCTL_RIG_WAIT_READ_PENDING, nullptr, 0, nullptr, 0, &returned, &overlapped))
    return true;
  ExpectLastError(ERROR_IO_PENDING, L"waiting for a pending read");
  bool pending = WaitForSingleObject(event.get(), timeoutMs) == WAIT_OBJECT_0;
  // The cancel can come too late: if the request completes just before it, GetOverlappedResult
  // succeeds and the answer is true even though the wait timed out. Only ERROR_OPERATION_ABORTED
  // counts as a timeout.
  if (!pending) CancelIoEx(m_device.get(), &overlapped);
  // The request must have ended before its OVERLAPPED goes out of scope.
  BOOL ok = GetOverlappedResult(m_device.get(), &overlapped, &returned, TRUE);
  if (ok) return true;
  ExpectLastError(ERROR_OPERATION_ABORTED, L"waiting for a pending read");
  return false;
}

void SwitchControl::LinkInterface(const std::wstring &interfacePath) {
  const std::wstring userPrefix = L"\\\\?\\";
  if (interfacePath.compare(0, userPrefix.size(), userPrefix) != 0)
    Fail(L"interface path " + interfacePath + L" does not begin with \\\\?\\");
  // Only the user-mode prefix is replaced; the rest of the path is kept unchanged.
  std::wstring link = RIG_LINK_PREFIX + interfacePath.substr(userPrefix.size());
  // The length is in bytes and leaves out the terminator, so a link of 10 characters is sent as 20
  // bytes.
  Send(IOCTL_RIG_LINK_INTERFACE, link.data(), static_cast<DWORD>(link.size() * sizeof(wchar_t)), nullptr, 0,
       (L"linking " + interfacePath + L" to the switch device").c_str());
}

}  // namespace rig
