// The service plumbing that every reference service of the Wine benchmark shares, kept to
// what any service needs: the dispatcher, a control handler that takes a stop, and status
// reports. A reference adds only the steps it stands for, in Serve().
#pragma once

#include <windows.h>

#include <atomic>

class ReferenceService {
 public:
  explicit ReferenceService(const wchar_t *name);
  virtual ~ReferenceService();
  ReferenceService(const ReferenceService &) = delete;
  ReferenceService &operator=(const ReferenceService &) = delete;

  // Hands the process to the service manager and returns once the service has stopped:
  // 0, or the dispatcher's error code.
  int Run();

 protected:
  // The service thread's work after the handler is registered. STOPPED is reported when
  // it returns.
  virtual void Serve() = 0;
  // Called on the handler's thread once the stop flag and event are set, for instance to
  // cancel a pending read.
  virtual void OnStopRequested() {}

  // From the service thread only.
  void Report(DWORD state);
  bool StopRequested() const { return m_stopRequested.load(); }
  // Manual-reset, signalled by a stop.
  HANDLE StopEvent() const { return m_stopEvent; }
  const wchar_t *Name() const { return m_name; }

 private:
  static void WINAPI ServiceMain(DWORD argc, PWSTR *argv);
  static DWORD WINAPI Handler(DWORD control, DWORD eventType, PVOID eventData, PVOID context);

  static ReferenceService *s_instance;

  const wchar_t *m_name;
  SERVICE_STATUS_HANDLE m_status = nullptr;
  DWORD m_checkPoint = 0;
  std::atomic<bool> m_stopRequested{false};
  HANDLE m_stopEvent;
};
