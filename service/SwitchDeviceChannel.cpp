// The switch device channel: the start operation, which runs the worker and the device
// loop for the whole life of the service, and everything the loop does with the device.
#include <windows.h>
#include <winioctl.h>

#include <stdexcept>
#include <string>

#include "CriticalSectionLock.h"
#include "RadioSwitchDevice.h"
#include "ScopeExit.h"
#include "ServiceSource.h"
#include "SwitchDevicePath.h"
#include "SwitchValue.h"

namespace {

// After a not-ready read, how long the loop waits for a resume from sleep.
const int NOT_READY_WAIT_SECONDS = 15;
// After a stop has cancelled the pending request, how long the loop waits for the driver
// to end it before it ends without it.
const DWORD CANCELLED_REQUEST_WAIT_MS = 3000;

std::wstring BoolText(BOOL fValue) { return fValue ? L"TRUE" : L"FALSE"; }

HANDLE CreateManualResetEvent() {
  HANDLE hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (hEvent == nullptr) throw GetLastError();
  return hEvent;
}

}  // namespace

void CServiceSource::OnStart(DWORD, PWSTR*) {
  LogEvent(L"Vesquin in OnStart", EVENTLOG_INFORMATION_TYPE);
  m_hStateEvent = CreateManualResetEvent();
  m_hIoEvent = CreateManualResetEvent();
  m_hStopEvent = CreateManualResetEvent();
  m_pDeviceRequest = std::make_unique<CDeviceRequest>();
  // A stop that came before the event existed only set the flag; make the event say so.
  if (m_fStopRequested) SetEvent(m_hStopEvent.load());

  HANDLE hWorker = CreateThread(nullptr, 0, StateQueueWorkerThread, this, 0, nullptr);
  if (hWorker == nullptr) throw std::runtime_error("the worker thread could not be created");
  // However the loop is left, by its end or by an exception, the worker is told to end
  // and waited for: the object must not be left while it runs.
  const ScopeExit endWorker([this, hWorker] { EndWorker(hWorker); });

  RunDeviceLoop();
}

void CServiceSource::EndWorker(HANDLE hWorker) {
  m_fStopRequested = 1;
  SetEvent(m_hStateEvent);
  WaitForSingleObject(hWorker, INFINITE);
  CloseHandle(hWorker);
}

void CServiceSource::RunDeviceLoop() {
  WCHAR szDevicePath[MAX_PATH];
  if (FindSwitchDevicePath(szDevicePath)) {
    m_hDevice =
        CreateFileW(szDevicePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  }
  // The device is closed when the loop is left, after its last report, or when an
  // exception leaves it.
  const ScopeExit closeDevice([this] { CloseDevice(); });

  if (m_hDevice == INVALID_HANDLE_VALUE) {
    LogEvent(L"Cannot open device!", EVENTLOG_INFORMATION_TYPE);
  } else {
    ReportStatus(SERVICE_RUNNING);
    WaitUntilCanQuerryWlanState();
    // A stop during that wait ends the loop before the device is asked for anything.
    if (!m_fStopRequested) ReadAndUpdateWlanState();

    // A request given up on may still write into its holder: nothing else is issued then.
    while (!m_fStopRequested && !m_pDeviceRequest->IsOutstanding()) {
      DWORD dwBytesRead = 0;
      OVERLAPPED& overlapped = m_pDeviceRequest->Start(m_hIoEvent);
      DWORD& dwWifiStatus = m_pDeviceRequest->Value();
      BOOL fRead = CompleteDeviceRequest(
          ReadFile(m_hDevice, &dwWifiStatus, sizeof(dwWifiStatus), &dwBytesRead, &overlapped), dwBytesRead);
      if (fRead) {
        // Fewer than four bytes are not a switch value; a device that answers so is
        // treated like one that failed, rather than read again and again.
        if (dwBytesRead != sizeof(dwWifiStatus)) break;
        DoUpdateWifiState(dwWifiStatus);
        continue;
      }
      if (GetLastError() != ERROR_NOT_READY) break;

      LogEvent(L"Device not ready!, Wait resume event", EVENTLOG_INFORMATION_TYPE);
      if (!WaitForResumeUnlessStopped()) break;
      if (m_fResumed.exchange(false)) {
        LogEvent(L"Device not ready!, Wait resume event end, call update wlan state", EVENTLOG_INFORMATION_TYPE);
        ReadAndUpdateWlanState();
      } else {
        LogEvent(L"Device not ready!, Wait resume event end, don't call update wlan state", EVENTLOG_INFORMATION_TYPE);
      }
    }
    LogEvent(L"Cannot read device!", EVENTLOG_INFORMATION_TYPE);
  }

  ReportStatus(SERVICE_STOPPED);
}

void CServiceSource::CloseDevice() {
  // The device may still write into a request given up on, after the loop and after
  // this object: its memory stays with the process.
  if (m_pDeviceRequest && m_pDeviceRequest->IsOutstanding()) {
    CDeviceRequest::KeepForTheProcess(std::move(m_pDeviceRequest));
  }
  if (m_hDevice != INVALID_HANDLE_VALUE) {
    CloseHandle(m_hDevice);
    m_hDevice = INVALID_HANDLE_VALUE;
  }
}

bool CServiceSource::WaitForResumeUnlessStopped() {
  // The stop first: a resume left over from before must not send a request after it.
  for (int second = 0; second < NOT_READY_WAIT_SECONDS; ++second) {
    if (m_fStopRequested) return false;
    if (m_fResumed.load()) return true;
    Sleep(1000);
  }
  return !m_fStopRequested;
}

BOOL CServiceSource::CompleteDeviceRequest(BOOL fIssued, DWORD& dwBytes) {
  if (!fIssued && GetLastError() != ERROR_IO_PENDING) return FALSE;
  OVERLAPPED& overlapped = m_pDeviceRequest->Overlapped();
  HANDLE waitHandles[] = {overlapped.hEvent, m_hStopEvent.load()};
  bool fWoken = false;
  for (;;) {
    // Only the request's own result says it has ended; a wake-up of its event is a
    // reason to look, not a completion.
    if (GetOverlappedResult(m_hDevice, &overlapped, &dwBytes, FALSE)) return TRUE;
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
      CancelIoEx(m_hDevice, &overlapped);
      return AwaitCancelledRequest(dwBytes);
    }
    fWoken = true;
  }
}

BOOL CServiceSource::AwaitCancelledRequest(DWORD& dwBytes) {
  // A shutdown's STOPPED must follow within its wait hint. This wait, or else the
  // one-second sleep of a wait that looks at the stop flag, is the longest the loop takes
  // to see a stop and end.
  static_assert(CANCELLED_REQUEST_WAIT_MS + 1000 <= SHUTDOWN_WAIT_HINT_MS, "the stop outlasts the wait hint");
  OVERLAPPED& overlapped = m_pDeviceRequest->Overlapped();
  const DWORD dwStart = GetTickCount();
  for (;;) {
    if (GetOverlappedResult(m_hDevice, &overlapped, &dwBytes, FALSE)) return TRUE;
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

void CServiceSource::ReadAndUpdateWlanState() {
  DWORD dwBytesReturned = 0;
  OVERLAPPED& overlapped = m_pDeviceRequest->Start(m_hIoEvent);
  DWORD& dwWifiStatus = m_pDeviceRequest->Value();
  BOOL bSendRet =
      CompleteDeviceRequest(DeviceIoControl(m_hDevice, IOCTL_RADIO_SWITCH_QUERY_STATUS, nullptr, 0, &dwWifiStatus,
                                            sizeof(dwWifiStatus), &dwBytesReturned, &overlapped),
                            dwBytesReturned);
  LogEvent(bSendRet ? L"Send request sucessful!" : L"Send request failed!", EVENTLOG_INFORMATION_TYPE);
  LogEvent((L"ReadAndUpdateWlanState" + std::wstring(L", bSendRet: ") + BoolText(bSendRet)).c_str(),
           EVENTLOG_INFORMATION_TYPE);
  if (!bSendRet) {
    LogEvent(L"ReadAndUpdateWlanState ignore update wlan state because can't read wifi status from Bios",
             EVENTLOG_INFORMATION_TYPE);
    return;
  }
  if (StatusAnswerLeavesRadios(dwWifiStatus)) {
    std::wstring message = L"ReadAndUpdateWlanState ignore case (Wlan control state off)";
    message += L", bSendRet: " + BoolText(TRUE) + L", wifiStatus: " + std::to_wstring(dwWifiStatus) +
               L", validStatus: " + BoolText(TRUE);
    LogEvent(message.c_str(), EVENTLOG_INFORMATION_TYPE);
    return;
  }
  DoUpdateWifiState(dwWifiStatus);
}

void CServiceSource::DoUpdateWifiState(DWORD dwWifiStatus) {
  DWORD dwWifiState = WifiStateForSwitchValue(dwWifiStatus);
  std::wstring message = L"DoUpdateWifiState";
  message += L", validStatus: " + BoolText(TRUE) + L", wifiStatus: " + std::to_wstring(dwWifiStatus) +
             L", wifiState: " + std::to_wstring(dwWifiState);
  LogEvent(message.c_str(), EVENTLOG_INFORMATION_TYPE);

  {
    const CCriticalSectionLock lock(m_csStateQueue);
    m_stateQueue.push(dwWifiState);
  }
  SetEvent(m_hStateEvent);
}
