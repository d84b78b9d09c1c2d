// CServiceSource is the service object of Tolmaric: it follows the radio switch and
// turns the WLAN radios on and off to match. The service thread reads the switch device
// and queues on/off requests; a worker thread applies them one at a time.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <queue>

#include "DeviceRequest.h"
#include "ServiceBase.h"
#include "WlanLibrary.h"

class CServiceSource : public CServiceBase {
 public:
  CServiceSource();
  ~CServiceSource() override;

  // WLAN radio control (WlanRadioController.cpp).
  // Whether a WLAN client opens, at least one interface is listed and the radio state of
  // every interface can be queried.
  bool TryQueryWlanState();
  // Gives the WLAN service up to ten seconds after boot to answer queries.
  void WaitUntilCanQuerryWlanState();
  // Applies one on/off request (0 = off, anything else = on) to every WLAN interface,
  // unless airplane mode is on.
  void ProcessHotkeyPressed(DWORD dwState);

 protected:
  // Runs the whole service: starts the worker, then reads the switch device until the
  // service stops (SwitchDeviceChannel.cpp).
  void OnStart(DWORD dwArgc, PWSTR* pszArgv) override;
  void OnStop() override;
  void OnShutdown() override;
  void OnSystemResume() override;

 private:
  static DWORD WINAPI StateQueueWorkerThread(LPVOID pContext);
  void StateQueueWorker();
  // Takes the oldest queued request; false, with the state event reset, when none is queued.
  bool TakeQueuedState(DWORD& dwState);
  // Tells the worker to end, wakes it, waits for it and closes its handle.
  void EndWorker(HANDLE hWorker);

  // Switch device channel (SwitchDeviceChannel.cpp).
  void RunDeviceLoop();
  void ReadAndUpdateWlanState();
  void DoUpdateWifiState(DWORD dwWifiStatus);
  void CloseDevice();
  // Waits for a resume after a not-ready read; false when a stop came instead.
  bool WaitForResumeUnlessStopped();
  // Waits until the overlapped device request just issued (fIssued: the call's result)
  // has ended and gives its result. A stop cancels it and waits a few seconds for its
  // end; a request that has not ended by then is given up on (FALSE with
  // ERROR_OPERATION_ABORTED, its holder marked outstanding).
  BOOL CompleteDeviceRequest(BOOL fIssued, DWORD& dwBytes);
  BOOL AwaitCancelledRequest(DWORD& dwBytes);

  std::atomic<LONG> m_fStopRequested;
  HANDLE m_hDevice;
  HANDLE m_hStateEvent;
  std::queue<DWORD> m_stateQueue;
  CRITICAL_SECTION m_csStateQueue;
  std::atomic<bool> m_fResumed;
  // Signalled by OnStop, so that a stop that arrives while no device request is pending
  // still ends the device loop. Published to the control-handler thread atomically,
  // since a stop may come while the start operation is still creating it.
  std::atomic<HANDLE> m_hStopEvent;
  // Completion event of the one device request that the service thread has out, and the
  // memory that request writes.
  HANDLE m_hIoEvent;
  std::unique_ptr<CDeviceRequest> m_pDeviceRequest;
  // The WLAN functions, bound on first use by the service thread or the worker.
  CWlanLibrary m_wlanLibrary;
};
