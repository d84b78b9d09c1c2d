// The installed copy during an upgrade. Until the new copy's service runs, the installed
// files are kept aside in the install folder itself (a move on the same volume, which
// also works for a program whose image is still mapped, into a folder that inherits the
// install folder's protection); when a later step fails they are put back. A leftover of
// an upgrade that was cut short is settled by the next run, whatever it finds: what the
// install folder lacks comes back from it, and the rest goes once the new service runs.
//
// /D= into another folder than the installed copy's moves the copy: the old folder is
// left alone until the new service runs; then its files go, and so does it when nothing
// else is in it, with the folders the setup made on its way, once the folder guard has
// held the whole old path again (nothing is deleted through a folder that users could
// have changed). Moving is allowed rather than refused because a deployment that names a
// folder expects the product there afterwards, and removing the old copy first would
// take the switch's driver packages with it.
#pragma once

#include <string>
#include <vector>

#include "CreatedFolders.h"
#include "FileHash.h"
#include "SetupOutcome.h"

class CInstalledCopy {
 public:
  // A kept-aside folder left by an upgrade that did not end: each file the install folder
  // lacks is put back from it. Fails with EXIT_FILES_NOT_WRITTEN when one cannot be.
  SetupOutcome PutBackLeftover(const std::wstring& folder, std::vector<std::wstring>& details);

  // Right after the installed copy's service has stopped: notes where the installed copy
  // is (`oldFolder`, from its entry; empty: the install folder) and the folders its setup
  // made, and keeps the install folder's files aside (what a leftover still holds goes
  // first). L"kept", or why not: then nothing in the folder has changed.
  std::wstring KeepAside(const std::wstring& folder, const std::wstring& oldFolder, std::vector<std::wstring>& details);

  bool Moves() const { return m_fMoves; }
  const std::wstring& OldFolder() const { return m_oldFolder; }
  // The folders that the installed copy's setup made, as its entry held them.
  const std::vector<CreatedFolder>& OldCreatedFolders() const { return m_oldCreatedFolders; }

  // After a failure: each kept file back in place of what this setup wrote there, and
  // what it wrote where the installed copy had none taken away. The names of the files
  // not put back (their kept copies stay).
  std::vector<std::wstring> PutBack(CFileHasher& hasher);

  // Once the new copy's service runs: the kept-aside files go (a file still in use at the
  // next restart), and after a move so does the old copy (see above).
  void Finish(const std::wstring& folder, std::vector<std::wstring>& details);

 private:
  std::wstring m_folder;
  std::wstring m_oldFolder;
  bool m_fKept = false;
  bool m_fMoves = false;
  std::vector<CreatedFolder> m_oldCreatedFolders;
};

// Whether both paths name one existing folder (the same volume and file index: another
// spelling, a short name or a link to it counts as the same).
bool IsSameFolder(const std::wstring& first, const std::wstring& second);
