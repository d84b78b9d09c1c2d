// What the setup and Uninstall.exe hold from one step to the next: the NSIS plug-in keeps
// one session for the whole run, and hands each step of the script to it.
#pragma once

#include <windows.h>

#include "ResourceHolders.h"

class CSetupSession {
 public:
  CSetupSession() = default;
  CSetupSession(const CSetupSession&) = delete;
  CSetupSession& operator=(const CSetupSession&) = delete;

  // Uninstall.exe: the process of the running service, held while Morvathen.exe stops
  // it, so that Tolmaric.exe is deleted only once that process has ended.
  void HoldServiceProcess();
  // Waits at most `ms` for the held process to end, then lets it go; true when it ended
  // (or none was held).
  bool WaitForServiceProcess(DWORD ms);
  void ReleaseServiceProcess();

  // Lets go of everything, as at the end of the run.
  void End();

 private:
  KernelHandle m_serviceProcess;
};

// The one session of the plug-in's process.
CSetupSession& TheSetupSession();
