// The status reports of one service, as the Service Control Manager must receive them:
// in the order they were made, never one after SERVICE_STOPPED, never a RUNNING that
// would undo a stop under way (it is sent once that stop has failed), and without any
// lock of ours held while a report is sent. Both the dispatcher thread (the control handler) and the service thread
// report.
#pragma once

#include <windows.h>

class CServiceStatusReporter {
 public:
  // dwNextCheckPoint is the process-wide checkpoint counter: every report of a pending
  // state or of SERVICE_PAUSED takes its current value and increments it.
  CServiceStatusReporter(DWORD dwControlsAccepted, DWORD& dwNextCheckPoint);
  ~CServiceStatusReporter();
  CServiceStatusReporter(const CServiceStatusReporter&) = delete;
  CServiceStatusReporter& operator=(const CServiceStatusReporter&) = delete;

  // The handle of the registered control handler; reports go to it from now on. A valid
  // handle also means that the service thread now runs the start operation, until
  // ServiceThreadEnded.
  void Attach(SERVICE_STATUS_HANDLE hServiceStatus);

  // Sets the record (state, exit code, wait hint, and the checkpoint by the counter
  // rule) and sends it, after the reports queued before it. Dropped once STOPPED has
  // been reported, and for RUNNING while a stop is under way (from a STOP_PENDING until
  // that stop has failed): that RUNNING is held back for ReportStateAfterFailedStop.
  void Report(DWORD dwCurrentState, DWORD dwWin32ExitCode = NO_ERROR, DWORD dwWaitHint = 0);
  DWORD CurrentState();

  // The STOPPED that ends a stop or a shutdown. While the service thread runs it is left
  // to that thread (its start operation's own STOPPED, or the one ServiceThreadEnded
  // asks for): sent from the control handler it lets the dispatcher return, and where
  // the dispatcher calls handlers on a thread of its own the process could end before
  // the service manager has the control's answer.
  void ReportStoppedAfterControl();
  // A stop whose operation failed is no longer under way: the state before it is
  // reported again, or RUNNING where the start reported that while the stop was under
  // way, and a RUNNING may follow.
  void ReportStateAfterFailedStop(DWORD dwState);
  // The service thread has left the start operation. True when a stop or shutdown left
  // its STOPPED to it; the caller then reports it, outside any lock that a control
  // handler may wait for.
  bool ServiceThreadEnded();

 private:
  // Under the lock: applies the rules above, sets the record and queues it. True when
  // the caller is to send the queue (outside the lock): no other thread is sending.
  bool QueueReport(DWORD dwCurrentState, DWORD dwWin32ExitCode, DWORD dwWaitHint);
  // Sends queued reports in order until none is left; run by the one thread that found
  // no report being sent when it queued its own.
  void SendQueuedReports();

  // Reports made while the sending thread is inside SetServiceStatus wait here. Only the
  // threads of this process report, each at most a few times while another's report is
  // under way, so the queue never fills; if it did, the newest report would replace the
  // last queued one.
  static const unsigned MAX_QUEUED_REPORTS = 8;

  // The lock keeps the record, the checkpoint counter, the queue and the flags together,
  // but is never held while a report is sent: the service manager may hold a report
  // back until the control handler that runs has returned, and that handler reports too.
  CRITICAL_SECTION m_csStatus;
  SERVICE_STATUS m_serviceStatus;
  SERVICE_STATUS_HANDLE m_hServiceStatus;
  DWORD& m_dwNextCheckPoint;
  SERVICE_STATUS m_queuedReports[MAX_QUEUED_REPORTS];
  unsigned m_nQueuedReports;
  bool m_fSendingReports;
  bool m_fStopUnderWay;
  bool m_fRunningHeldBack;
  bool m_fServiceThreadRunning;
  bool m_fStoppedLeftToServiceThread;
};
