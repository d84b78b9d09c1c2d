/*
 * Carries one service object from the dispatcher call to the STOPPED report. ServiceMain is given
 * no context pointer, so Run leaves the object in s_instance before it starts the dispatcher. The
 * handler does get the object as its context; it runs on the thread that called Run and reaches
 * the service thread through the atomic flag, the event and OnStopRequested.
 */
#include "ReferenceService.h"

ReferenceService *ReferenceService::s_instance = nullptr;

ReferenceService::ReferenceService(const wchar_t *name)
    : m_name(name), m_stopEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

ReferenceService::~ReferenceService() {
  if (m_stopEvent != nullptr) CloseHandle(m_stopEvent);
}

int ReferenceService::Run() {
  if (m_stopEvent == nullptr) return static_cast<int>(GetLastError());
  s_instance = this;
  SERVICE_TABLE_ENTRYW table[] = {{const_cast<PWSTR>(m_name), ServiceMain}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcherW(table) ? 0 : static_cast<int>(GetLastError());
}

void WINAPI ReferenceService::ServiceMain(DWORD, PWSTR *) {
  ReferenceService *service = s_instance;
  service->m_status = RegisterServiceCtrlHandlerExW(service->m_name, Handler, service);
  if (service->m_status == nullptr) return;
  service->Serve();
  service->Report(SERVICE_STOPPED);
}

// Only the stop is taken; it is never reported from here, so that STOPPED comes from the
// service thread once the handler has returned.
DWORD WINAPI ReferenceService::Handler(DWORD control, DWORD, PVOID, PVOID context) {
  auto *service = static_cast<ReferenceService *>(context);
  switch (control) {
    case SERVICE_CONTROL_STOP:
      // The flag goes first, so a thread woken by the event already sees StopRequested() return
      // true.
      service->m_stopRequested.store(true);
      SetEvent(service->m_stopEvent);
      service->OnStopRequested();
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void ReferenceService::Report(DWORD state) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = SERVICE_ACCEPT_STOP;
  status.dwWin32ExitCode = NO_ERROR;
  // Each pending report raises the checkpoint, 1 and then 2, to show progress; RUNNING and STOPPED
  // report 0.
  status.dwCheckPoint = (state == SERVICE_RUNNING || state == SERVICE_STOPPED) ? 0 : ++m_checkPoint;
  SetServiceStatus(m_status, &status);
}
