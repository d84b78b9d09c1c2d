#include "InstalledCopy.h"

#include "FolderGuard.h"
#include "ProductFiles.h"
#include "ProductRules.h"
#include "ResourceHolders.h"
#include "SetupText.h"

namespace {

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Deleted now, or at the next restart when Windows still holds it.
void DeleteNowOrAtRestart(const std::wstring& path) {
  if (!DeleteFileW(path.c_str()) && Exists(path)) MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

void RemoveFolderNowOrAtRestart(const std::wstring& path) {
  if (!RemoveDirectoryW(path.c_str()) && Exists(path)) MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

bool Sha256(CFileHasher& hasher, const std::wstring& path, std::wstring& digest) {
  DWORD dwError = 0;
  return hasher.Sha256OfFile(path, digest, dwError);
}

// Undoes a keeping aside that could not be completed: a copy goes, a moved file comes back.
void UndoKeepAside(const std::wstring& folder) {
  const std::wstring kept = InFolder(folder, kKeptAsideFolderName);
  for (const std::wstring& name : ShippedFileNames()) {
    const std::wstring aside = InFolder(kept, name);
    if (!Exists(aside)) continue;
    if (Exists(InFolder(folder, name))) {
      DeleteFileW(aside.c_str());
    } else {
      MoveFileExW(aside.c_str(), InFolder(folder, name).c_str(), 0);
    }
  }
  RemoveDirectoryW(kept.c_str());
}

}  // namespace

bool IsSameFolder(const std::wstring& first, const std::wstring& second) {
  std::vector<CreatedFolder> both = IdentifyFolders({first, second});
  return both.size() == 2 && both[0].dwVolume == both[1].dwVolume && both[0].ullIndex == both[1].ullIndex;
}

SetupOutcome CInstalledCopy::PutBackLeftover(const std::wstring& folder, std::vector<std::wstring>& details) {
  const std::wstring kept = InFolder(folder, kKeptAsideFolderName);
  if (!Exists(kept)) return SetupOutcome::Success();
  details.push_back(kept + L" is left from an upgrade that did not end: what is missing comes back.");
  for (const std::wstring& name : ShippedFileNames()) {
    const std::wstring aside = InFolder(kept, name);
    const std::wstring installed = InFolder(folder, name);
    if (!Exists(aside) || Exists(installed)) continue;
    if (!MoveFileExW(aside.c_str(), installed.c_str(), 0)) {
      return SetupOutcome::Failure(EXIT_FILES_NOT_WRITTEN, L"The kept-aside " + aside + L" cannot be put back (error " +
                                                               Decimal(GetLastError()) + L").");
    }
  }
  return SetupOutcome::Success();
}

std::wstring CInstalledCopy::KeepAside(const std::wstring& folder, const std::wstring& oldFolder,
                                       std::vector<std::wstring>& details) {
  m_folder = folder;
  m_oldFolder = oldFolder.empty() ? folder : oldFolder;
  m_fMoves = !oldFolder.empty() && !IsSameFolder(oldFolder, folder);
  m_oldCreatedFolders = ReadCreatedFolders();
  if (m_fMoves) details.push_back(L"The installed copy in " + m_oldFolder + L" moves to " + folder + L".");

  const std::wstring kept = InFolder(folder, kKeptAsideFolderName);
  if (Exists(kept)) {
    // What a leftover still holds has its counterpart in the folder, which is kept now.
    for (const std::wstring& name : ShippedFileNames()) DeleteFileW(InFolder(kept, name).c_str());
    if (!RemoveDirectoryW(kept.c_str())) return kept + L" holds other files";
  }
  if (!CreateDirectoryW(kept.c_str(), nullptr)) return kept + L" cannot be created";
  for (const std::wstring& name : ShippedFileNames()) {
    const std::wstring installed = InFolder(folder, name);
    if (!Exists(installed)) continue;
    if (MoveFileExW(installed.c_str(), InFolder(kept, name).c_str(), 0)) continue;
    if (!CopyFileW(installed.c_str(), InFolder(kept, name).c_str(), TRUE)) {
      UndoKeepAside(folder);
      return installed + L" can be neither moved nor copied aside";
    }
    details.push_back(installed + L" cannot be moved; a copy of it is kept aside.");
  }
  m_fKept = true;
  return L"kept";
}

std::vector<std::wstring> CInstalledCopy::PutBack(CFileHasher& hasher) {
  std::vector<std::wstring> notPutBack;
  if (!m_fKept) return notPutBack;
  const std::wstring kept = InFolder(m_folder, kKeptAsideFolderName);
  for (const std::wstring& name : ShippedFileNames()) {
    const std::wstring aside = InFolder(kept, name);
    const std::wstring installed = InFolder(m_folder, name);
    if (!Exists(aside)) {
      // The installed copy had none: what is there was written by this setup.
      if (!DeleteFileW(installed.c_str()) && Exists(installed)) notPutBack.push_back(name);
      continue;
    }
    std::wstring keptDigest;
    std::wstring installedDigest;
    bool fKeptRead = Sha256(hasher, aside, keptDigest);
    if (fKeptRead && Sha256(hasher, installed, installedDigest) && installedDigest == keptDigest) {
      // Never replaced (or only copied aside): the installed file is in place.
      DeleteFileW(aside.c_str());
      continue;
    }
    DeleteFileW(installed.c_str());
    if (MoveFileExW(aside.c_str(), installed.c_str(), 0)) continue;
    if (fKeptRead && CopyFileW(aside.c_str(), installed.c_str(), FALSE) && Sha256(hasher, installed, installedDigest) &&
        installedDigest == keptDigest) {
      DeleteFileW(aside.c_str());
      continue;
    }
    notPutBack.push_back(name);
  }
  RemoveDirectoryW(kept.c_str());
  m_fKept = false;
  return notPutBack;
}

void CInstalledCopy::Finish(const std::wstring& folder, std::vector<std::wstring>& details) {
  const std::wstring kept = InFolder(folder, kKeptAsideFolderName);
  if (Exists(kept)) {
    for (const std::wstring& name : ShippedFileNames()) {
      if (Exists(InFolder(kept, name))) DeleteNowOrAtRestart(InFolder(kept, name));
    }
    RemoveFolderNowOrAtRestart(kept);
  }
  m_fKept = false;
  if (!m_fMoves || !Exists(m_oldFolder)) return;

  // The whole old path is held again before anything in it is deleted.
  CFolderGuard old(FolderFullControl::kSystemAdministratorsAndTrustedInstaller);
  FolderVerdict verdict = old.Hold(m_oldFolder.c_str());
  if (!verdict.Ok()) {
    details.push_back(L"The old copy in " + m_oldFolder + L" is left: " + DescribeFolderVerdict(verdict));
    return;
  }
  const std::wstring oldKept = InFolder(m_oldFolder, kKeptAsideFolderName);
  for (const std::wstring& name : ShippedFileNames()) {
    if (Exists(InFolder(m_oldFolder, name))) DeleteNowOrAtRestart(InFolder(m_oldFolder, name));
    if (Exists(InFolder(oldKept, name))) DeleteNowOrAtRestart(InFolder(oldKept, name));
  }
  if (Exists(oldKept)) RemoveFolderNowOrAtRestart(oldKept);
  // Its folders that the setup made, checked before the hold goes, removed after it.
  std::vector<std::wstring> made = RemovableCreatedFolders(m_oldCreatedFolders, m_oldFolder);
  old.Release();
  // A folder that holds something else stays.
  if (RemoveDirectoryW(m_oldFolder.c_str())) {
    for (const std::wstring& path : made) RemoveDirectoryW(path.c_str());
  }
  details.push_back(L"The old copy in " + m_oldFolder + L" is removed.");
}
