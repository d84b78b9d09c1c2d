// The switch device channel: finds the radio-switch device, reports the service RUNNING
// once it is open, asks it for the switch state at the start and after a resume, and
// reads its switch values until a read fails or a stop comes, turning each value into
// an on/off request for the state queue. It runs on the service thread, inside the start
// operation; the device handle is used by that thread alone.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>

#include "DeviceRequest.h"
#include "ResourceHolders.h"
#include "ServiceEventLog.h"
#include "ServiceStatusReporter.h"
#include "StateQueue.h"
#include "StopRequest.h"
#include "WlanRadioController.h"

class CSwitchDeviceChannel {
 public:
  CSwitchDeviceChannel(const CServiceEventLog& eventLog, CServiceStatusReporter& statusReporter,
                       const CStopRequest& stopRequest, CStateQueue& stateQueue, CWlanRadioController& radios);
  CSwitchDeviceChannel(const CSwitchDeviceChannel&) = delete;
  CSwitchDeviceChannel& operator=(const CSwitchDeviceChannel&) = delete;

  // Makes the completion event of the device requests and the memory they write. Throws
  // the Windows error code when the event cannot be made.
  void PrepareRequests();
  // Opens the device, reports RUNNING, reads until the loop ends, then reports STOPPED
  // and closes the device (also when an exception leaves the loop).
  void RunDeviceLoop();
  // A resume from sleep: read, and taken back, by the next not-ready wait. Any thread.
  void NoteResume() { m_fResumed.exchange(true); }

 private:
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

  const CServiceEventLog& m_eventLog;
  CServiceStatusReporter& m_statusReporter;
  const CStopRequest& m_stopRequest;
  CStateQueue& m_stateQueue;
  CWlanRadioController& m_radios;

  FileHandle m_hDevice;
  // Completion event of the one device request that the service thread has out, and the
  // memory that request writes.
  KernelHandle m_hIoEvent;
  std::unique_ptr<CDeviceRequest> m_pDeviceRequest;
  std::atomic<bool> m_fResumed;
};
