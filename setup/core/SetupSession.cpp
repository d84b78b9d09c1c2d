#include "SetupSession.h"

#include "InstallFolder.h"
#include "InstalledService.h"
#include "ProductRules.h"
#include "UninstallFolder.h"

CSetupSession::CSetupSession() : m_guard(FolderFullControl::kSystemAdministratorsAndTrustedInstaller) {}

SetupOutcome CSetupSession::PrepareFolder(const std::wstring& folder) {
  m_folder = folder;
  return PrepareInstallFolder(m_guard, folder);
}

ServiceStop CSetupSession::StopService() { return StopInstalledService(m_services); }

std::wstring CSetupSession::WaitServiceGone() { return ::WaitServiceGone(m_services); }

std::wstring CSetupSession::WaitServiceRunningFrom(const std::wstring& program) {
  return ::WaitServiceRunningFrom(m_services, program);
}

void CSetupSession::BeginWriting() { m_ahead.Start(); }

void CSetupSession::FileWritten(const std::wstring& path) { m_ahead.Add(path); }

SetupOutcome CSetupSession::SettleLeftover(const std::wstring& folder, std::vector<std::wstring>& details) {
  return m_copy.PutBackLeftover(folder, details);
}

std::wstring CSetupSession::KeepAside(const std::wstring& folder, const std::wstring& oldFolder,
                                      std::vector<std::wstring>& details) {
  return m_copy.KeepAside(folder, oldFolder, details);
}

SetupOutcome CSetupSession::VerifyFiles(const std::wstring& folder, const std::vector<ShippedFile>& files) {
  return VerifyShippedFiles(m_hasher, folder, files, m_ahead.Finish());
}

SetupOutcome CSetupSession::RecordCreatedFolders() {
  // The folders on the way; the install folder itself goes with every removal anyway.
  std::vector<std::wstring> onTheWay = m_guard.CreatedFolders();
  if (!onTheWay.empty() && onTheWay.back() == m_guard.Folder()) onTheWay.pop_back();
  std::vector<CreatedFolder> created = IdentifyFolders(onTheWay);
  if (created.empty() && !m_copy.Moves()) return SetupOutcome::Success();
  DWORD dwError = 0;
  if (!WriteCreatedFolders(created, dwError)) {
    return SetupOutcome::Failure(EXIT_FILES_NOT_WRITTEN, L"The uninstall entry could not be written.");
  }
  return SetupOutcome::Success();
}

std::vector<std::wstring> CSetupSession::RollBackFiles() {
  // The hasher is the thread's until it has ended.
  m_ahead.Finish();
  std::vector<std::wstring> notPutBack = m_copy.PutBack(m_hasher);
  if (m_copy.Moves()) {
    // The setup holds the folder it made with no delete sharing: it lets go first. A
    // folder that still holds something stays.
    std::vector<std::wstring> created = m_guard.CreatedFolders();
    m_guard.Release();
    for (auto it = created.rbegin(); it != created.rend(); ++it) {
      if (!RemoveDirectoryW(it->c_str())) break;
    }
  }
  return notPutBack;
}

SetupOutcome CSetupSession::RestoreCreatedFolders() {
  DWORD dwError = 0;
  if (!WriteCreatedFolders(m_copy.OldCreatedFolders(), dwError)) {
    return SetupOutcome::Failure(EXIT_FILES_NOT_WRITTEN, L"The uninstall entry could not be written.");
  }
  return SetupOutcome::Success();
}

void CSetupSession::FinishInstall(const std::wstring& folder, std::vector<std::wstring>& details) {
  m_copy.Finish(folder, details);
}

void CSetupSession::ReleaseFolder() { m_guard.Release(); }

SetupOutcome CSetupSession::HoldFolderForRemoval(const std::wstring& folder) {
  m_createdFolders = ReadCreatedFolders();
  return HoldInstallFolderForRemoval(m_guard, folder);
}

SetupOutcome CSetupSession::DeleteFiles(const std::wstring& folder, const std::vector<std::wstring>& names) {
  return DeleteInstalledFiles(folder, names);
}

SetupOutcome CSetupSession::DeleteUninstaller(const std::wstring& folder, bool fRunsFromFolder) {
  return ::DeleteUninstaller(m_guard, folder, fRunsFromFolder, m_createdFolders);
}

void CSetupSession::HoldServiceProcess() { m_serviceProcess = OpenServiceProcess(m_services); }

bool CSetupSession::WaitForServiceProcess(DWORD ms) {
  bool fEnded = !m_serviceProcess || WaitForSingleObject(m_serviceProcess.get(), ms) == WAIT_OBJECT_0;
  m_serviceProcess.reset();
  return fEnded;
}

void CSetupSession::ReleaseServiceProcess() { m_serviceProcess.reset(); }

void CSetupSession::End() {
  m_ahead.Finish();
  m_serviceProcess.reset();
  m_services.Release();
  m_guard.Release();
  m_hasher.Release();
}
