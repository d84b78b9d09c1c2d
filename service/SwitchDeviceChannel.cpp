#include "SwitchDeviceChannel.h"

#include <winioctl.h>

#include <string>

#include "ManualResetEvent.h"
#include "ProductRules.h"
#include "RadioSwitchDevice.h"
#include "ScopeExit.h"
#include "ServiceBase.h"
#include "SwitchDevicePath.h"
#include "SwitchValue.h"

namespace {

// After a not-ready read the loop waits NOT_READY_WAIT_SECONDS (ProductRules.h) for a
// resume from sleep.
// After a stop has cancelled the pending request, how long the loop waits for the driver
// to end it before it ends without it.
const DWORD CANCELLED_REQUEST_WAIT_MS = 3000;

std::wstring BoolText(BOOL fValue) { return fValue ? L"TRUE" : L"FALSE"; }

}  // namespace

CSwitchDeviceChannel::CSwitchDeviceChannel(const CServiceEventLog& eventLog, CServiceStatusReporter& statusReporter,
                                           const CStopRequest& stopRequest, CStateQueue& stateQueue,
                                           CWlanRadioController& radios)
    : m_eventLog(eventLog),
      m_statusReporter(statusReporter),
      m_stopRequest(stopRequest),
      m_stateQueue(stateQueue),
      m_radios(radios) {
  m_fResumed.store(false);
}

void CSwitchDeviceChannel::PrepareRequests() {
  m_hIoEvent = CreateManualResetEvent();
  m_pDeviceRequest = std::make_unique<CDeviceRequest>();
}

void CSwitchDeviceChannel::RunDeviceLoop() {
  WCHAR szDevicePath[MAX_PATH];
  if (FindSwitchDevicePath(szDevicePath)) {
    m_hDevice.reset(CreateFileW(szDevicePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr));
  }
  // The device is closed when the loop is left, after its last report, or when an
  // exception leaves it.
  const ScopeExit closeDevice([this] { CloseDevice(); });

  if (!m_hDevice) {
    m_eventLog.LogEvent(L"Cannot open device!", EVENTLOG_INFORMATION_TYPE);
  } else {
    m_statusReporter.Report(SERVICE_RUNNING);
    m_radios.WaitUntilCanQuerryWlanState();
    // A stop during that wait ends the loop before the device is asked for anything.
    if (!m_stopRequest.IsRequested()) ReadAndUpdateWlanState();

    // A request given up on may still write into its holder: nothing else is issued then.
    while (!m_stopRequest.IsRequested() && !m_pDeviceRequest->IsOutstanding()) {
      DWORD dwBytesRead = 0;
      OVERLAPPED& overlapped = m_pDeviceRequest->Start(m_hIoEvent.get());
      DWORD& dwWifiStatus = m_pDeviceRequest->Value();
      BOOL fRead = CompleteDeviceRequest(
          ReadFile(m_hDevice.get(), &dwWifiStatus, sizeof(dwWifiStatus), &dwBytesRead, &overlapped), dwBytesRead);
      if (fRead) {
        // Fewer than four bytes are not a switch value; a device that answers so is
        // treated like one that failed, rather than read again and again.
        if (dwBytesRead != sizeof(dwWifiStatus)) break;
        DoUpdateWifiState(dwWifiStatus);
        continue;
      }
      if (GetLastError() != ERROR_NOT_READY) break;

      m_eventLog.LogEvent(L"Device not ready!, Wait resume event", EVENTLOG_INFORMATION_TYPE);
      if (!WaitForResumeUnlessStopped()) break;
      if (m_fResumed.exchange(false)) {
        m_eventLog.LogEvent(L"Device not ready!, Wait resume event end, call update wlan state",
                            EVENTLOG_INFORMATION_TYPE);
        ReadAndUpdateWlanState();
      } else {
        m_eventLog.LogEvent(L"Device not ready!, Wait resume event end, don't call update wlan state",
                            EVENTLOG_INFORMATION_TYPE);
      }
    }
    m_eventLog.LogEvent(L"Cannot read device!", EVENTLOG_INFORMATION_TYPE);
  }

  m_statusReporter.Report(SERVICE_STOPPED);
}

void CSwitchDeviceChannel::CloseDevice() {
  // The device may still write into a request given up on, after the loop and after
  // this object: its memory stays with the process.
  if (m_pDeviceRequest && m_pDeviceRequest->IsOutstanding()) {
    CDeviceRequest::KeepForTheProcess(std::move(m_pDeviceRequest));
  }
  m_hDevice.reset();
}

bool CSwitchDeviceChannel::WaitForResumeUnlessStopped() {
  // The stop first: a resume left over from before must not send a request after it.
  for (int second = 0; second < NOT_READY_WAIT_SECONDS; ++second) {
    if (m_stopRequest.IsRequested()) return false;
    if (m_fResumed.load()) return true;
    Sleep(1000);
  }
  return !m_stopRequest.IsRequested();
}

BOOL CSwitchDeviceChannel::CompleteDeviceRequest(BOOL fIssued, DWORD& dwBytes) {
  if (!fIssued && GetLastError() != ERROR_IO_PENDING) return FALSE;
  OVERLAPPED& overlapped = m_pDeviceRequest->Overlapped();
  HANDLE waitHandles[] = {overlapped.hEvent, m_stopRequest.WakeEvent()};
  bool fWoken = false;
  for (;;) {
    // Only the request's own result says it has ended; a wake-up of its event is a
    // reason to look, not a completion.
    if (GetOverlappedResult(m_hDevice.get(), &overlapped, &dwBytes, FALSE)) return TRUE;
    if (GetLastError() != ERROR_IO_INCOMPLETE) return FALSE;
    if (fWoken) {
      // Woken without a completion: the event is cleared and the request looked at once
      // more before the next wait, so that a completion from now on sets it again and a
      // stray signal cannot keep the wait from blocking. A completed request needs no
      // reset: the next request clears the event when it starts.
      ResetEvent(overlapped.hEvent);
      fWoken = false;
      continue;
    }
    if (WaitForMultipleObjects(ARRAYSIZE(waitHandles), waitHandles, FALSE, INFINITE) != WAIT_OBJECT_0) {
      // Stopping (or the wait itself failed): the request is cancelled, and the loop ends.
      CancelIoEx(m_hDevice.get(), &overlapped);
      return AwaitCancelledRequest(dwBytes);
    }
    fWoken = true;
  }
}

BOOL CSwitchDeviceChannel::AwaitCancelledRequest(DWORD& dwBytes) {
  // A shutdown's STOPPED must follow within its wait hint. This wait, or else the
  // one-second sleep of a wait that looks at the stop flag, is the longest the loop takes
  // to see a stop and end.
  static_assert(CANCELLED_REQUEST_WAIT_MS + 1000 <= CServiceBase::SHUTDOWN_WAIT_HINT_MS,
                "the stop outlasts the wait hint");
  OVERLAPPED& overlapped = m_pDeviceRequest->Overlapped();
  const DWORD dwStart = GetTickCount();
  for (;;) {
    if (GetOverlappedResult(m_hDevice.get(), &overlapped, &dwBytes, FALSE)) return TRUE;
    if (GetLastError() != ERROR_IO_INCOMPLETE) return FALSE;
    const DWORD dwWaited = GetTickCount() - dwStart;
    if (dwWaited >= CANCELLED_REQUEST_WAIT_MS ||
        WaitForSingleObject(overlapped.hEvent, CANCELLED_REQUEST_WAIT_MS - dwWaited) != WAIT_OBJECT_0) {
      // The driver has not ended the cancelled request: the loop ends without it, as
      // after any other stop, and the request's memory outlives the loop.
      m_pDeviceRequest->MarkOutstanding();
      SetLastError(ERROR_OPERATION_ABORTED);
      return FALSE;
    }
    ResetEvent(overlapped.hEvent);
  }
}

void CSwitchDeviceChannel::ReadAndUpdateWlanState() {
  DWORD dwBytesReturned = 0;
  OVERLAPPED& overlapped = m_pDeviceRequest->Start(m_hIoEvent.get());
  DWORD& dwWifiStatus = m_pDeviceRequest->Value();
  BOOL bSendRet =
      CompleteDeviceRequest(DeviceIoControl(m_hDevice.get(), IOCTL_RADIO_SWITCH_QUERY_STATUS, nullptr, 0, &dwWifiStatus,
                                            sizeof(dwWifiStatus), &dwBytesReturned, &overlapped),
                            dwBytesReturned);
  m_eventLog.LogEvent(bSendRet ? L"Send request sucessful!" : L"Send request failed!", EVENTLOG_INFORMATION_TYPE);
  m_eventLog.LogEvent((L"ReadAndUpdateWlanState" + std::wstring(L", bSendRet: ") + BoolText(bSendRet)).c_str(),
                      EVENTLOG_INFORMATION_TYPE);
  if (!bSendRet) {
    m_eventLog.LogEvent(L"ReadAndUpdateWlanState ignore update wlan state because can't read wifi status from Bios",
                        EVENTLOG_INFORMATION_TYPE);
    return;
  }
  if (StatusAnswerLeavesRadios(dwWifiStatus)) {
    std::wstring message = L"ReadAndUpdateWlanState ignore case (Wlan control state off)";
    message += L", bSendRet: " + BoolText(TRUE) + L", wifiStatus: " + std::to_wstring(dwWifiStatus) +
               L", validStatus: " + BoolText(TRUE);
    m_eventLog.LogEvent(message.c_str(), EVENTLOG_INFORMATION_TYPE);
    return;
  }
  DoUpdateWifiState(dwWifiStatus);
}

void CSwitchDeviceChannel::DoUpdateWifiState(DWORD dwWifiStatus) {
  DWORD dwWifiState = WifiStateForSwitchValue(dwWifiStatus);
  std::wstring message = L"DoUpdateWifiState";
  message += L", validStatus: " + BoolText(TRUE) + L", wifiStatus: " + std::to_wstring(dwWifiStatus) +
             L", wifiState: " + std::to_wstring(dwWifiState);
  m_eventLog.LogEvent(message.c_str(), EVENTLOG_INFORMATION_TYPE);

  m_stateQueue.Append(dwWifiState);
}
