// What the setup and Uninstall.exe hold from one step to the next: the NSIS plug-in keeps
// one session for the whole run and hands each step of the script to it, so that the
// install folder stays held by the folder guard from its first check to the last write.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "CreatedFolders.h"
#include "FileHash.h"
#include "FolderGuard.h"
#include "HashAhead.h"
#include "InstalledCopy.h"
#include "InstalledService.h"
#include "ResourceHolders.h"
#include "SetupOutcome.h"
#include "ShippedFiles.h"

class CSetupSession {
 public:
  CSetupSession();
  CSetupSession(const CSetupSession&) = delete;
  CSetupSession& operator=(const CSetupSession&) = delete;

  // ---- The setup, in the order of its steps.

  // The install folder taken, secured, listed before and after, written to; held from
  // now on.
  SetupOutcome PrepareFolder(const std::wstring& folder);
  // The installed service: stopped, gone, running from the program (InstalledService.h),
  // over one connection to the service manager for the whole run.
  ServiceStop StopService();
  std::wstring WaitServiceGone();
  std::wstring WaitServiceRunningFrom(const std::wstring& program);
  // Right before NSIS writes the files, and after each: each is hashed on a thread of
  // its own while NSIS writes the next, for the check.
  void BeginWriting();
  void FileWritten(const std::wstring& path);
  // A kept-aside copy left by an upgrade cut short: what the folder lacks comes back.
  SetupOutcome SettleLeftover(const std::wstring& folder, std::vector<std::wstring>& details);
  // After the installed service stopped (see CInstalledCopy::KeepAside).
  std::wstring KeepAside(const std::wstring& folder, const std::wstring& oldFolder, std::vector<std::wstring>& details);
  SetupOutcome VerifyFiles(const std::wstring& folder, const std::vector<ShippedFile>& files);
  // Beside the entry that the script wrote: the folders this run made on the way to the
  // install folder, so that the entry's removal takes them away again (an upgrade in
  // place keeps those of the first install; a move records its own).
  SetupOutcome RecordCreatedFolders();
  // After a failure: the installed copy's files back; the names of those that are not.
  // A moved copy's new folder, and the folders this run made for it, go again.
  std::vector<std::wstring> RollBackFiles();
  // The installed copy's own record of its folders, into the entry that the script
  // wrote back.
  SetupOutcome RestoreCreatedFolders();
  // Once the new service runs.
  void FinishInstall(const std::wstring& folder, std::vector<std::wstring>& details);
  void ReleaseFolder();

  // ---- Uninstall.exe.

  // The guard holds the folder and its path; the folders the setup made are read from the
  // entry now, before Morvathen.exe deletes it.
  SetupOutcome HoldFolderForRemoval(const std::wstring& folder);
  SetupOutcome DeleteFiles(const std::wstring& folder, const std::vector<std::wstring>& names);
  SetupOutcome DeleteUninstaller(const std::wstring& folder, bool fRunsFromFolder);

  // The process of the running service, held while Morvathen.exe stops it, so that
  // Tolmaric.exe is deleted only once that process has ended.
  void HoldServiceProcess();
  // Waits at most `ms` for the held process to end, then lets it go; true when it ended
  // (or none was held).
  bool WaitForServiceProcess(DWORD ms);
  void ReleaseServiceProcess();

  // Lets go of everything, as at the end of the run.
  void End();

 private:
  CFolderGuard m_guard;
  CFileHasher m_hasher;
  CHashAhead m_ahead{m_hasher};
  CInstalledCopy m_copy;
  CServiceManager m_services;
  std::wstring m_folder;
  std::vector<CreatedFolder> m_createdFolders;  // Uninstall.exe: the entry's record
  KernelHandle m_serviceProcess;
};

// The one session of the plug-in's process.
CSetupSession& TheSetupSession();
