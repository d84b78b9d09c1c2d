#include "SetupSession.h"

#include "InstalledService.h"

void CSetupSession::HoldServiceProcess() { m_serviceProcess = OpenServiceProcess(); }

bool CSetupSession::WaitForServiceProcess(DWORD ms) {
  bool fEnded = !m_serviceProcess || WaitForSingleObject(m_serviceProcess.get(), ms) == WAIT_OBJECT_0;
  m_serviceProcess.reset();
  return fEnded;
}

void CSetupSession::ReleaseServiceProcess() { m_serviceProcess.reset(); }

void CSetupSession::End() { m_serviceProcess.reset(); }
