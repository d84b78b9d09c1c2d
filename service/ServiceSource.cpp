// The service object's start, stop, shutdown and resume operations.
#include "ServiceSource.h"

#include "ProductRules.h"
#include "ScopeExit.h"

CServiceSource::CServiceSource()
    : CServiceBase(SERVICE_NAME, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_POWEREVENT),
      m_wlanRadioController(EventLog(), m_stopRequest),
      m_stateQueue(EventLog(), m_stopRequest, m_wlanRadioController),
      m_switchDeviceChannel(EventLog(), StatusReporter(), m_stopRequest, m_stateQueue, m_wlanRadioController) {}

CServiceSource::~CServiceSource() = default;

void CServiceSource::OnStart(DWORD, PWSTR*) {
  LogEvent(L"Vesquin in OnStart", EVENTLOG_INFORMATION_TYPE);
  // Each throws the Windows error code of an event it cannot make; nothing is started
  // then, and the destructor releases what was made.
  m_stateQueue.CreateStateEvent();
  m_switchDeviceChannel.PrepareRequests();
  m_stopRequest.CreateWakeEvent();

  m_stateQueue.StartWorker();
  // However the loop is left, by its end or by an exception, the stop flag is set, so
  // that the worker ends by it, and the worker is waited for: the object must not be
  // left while it runs.
  const ScopeExit endWorker([this] {
    m_stopRequest.Request();
    m_stateQueue.EndWorker();
  });

  RunDeviceLoop();
}

void CServiceSource::OnStop() {
  LogEvent(L"Vesquin in OnStop", EVENTLOG_INFORMATION_TYPE);
  m_stopRequest.Request();
}

void CServiceSource::OnShutdown() {
  LogEvent(L"Vesquin in shutdown", EVENTLOG_INFORMATION_TYPE);
  OnStop();
}

void CServiceSource::OnSystemResume() {
  m_switchDeviceChannel.NoteResume();
  LogEvent(L"OnSystemResume", EVENTLOG_INFORMATION_TYPE);
}
