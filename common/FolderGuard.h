// The one guard of every folder the product trusts: the install folder (its creation, an
// upgrade, a move's deletion of the old copy, the uninstaller's deletion) and the
// uninstaller's log folder. Whoever may rename, replace or rewrite a folder, or one on
// its way, may change what runs from it as LocalSystem; the guard accepts a folder only
// where nobody but the system, administrators and the installing account can.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "FolderVerdict.h"
#include "ProtectedFolderDescriptor.h"
#include "ResourceHolders.h"
#include "TrustedAccounts.h"

// What a folder the guard holds may contain (see CFolderGuard::CheckContents). The names
// are the caller's; they are compared ignoring the case of ASCII letters.
struct FolderContents {
  std::vector<std::wstring> productFiles;  // plain files of one link and a trusted owner
  // A folder directly in the held one that holds such files alone; empty: none may be.
  std::wstring keptAsideFolder;
};

// The rules, for the folder and every existing folder on its path below the drive root
// (trusted: SYSTEM, Administrators, TrustedInstaller, the account this process runs as):
// - it is a folder, opened as itself, not a reparse point (a link, a junction, a mount
//   point), by its handle and by its name;
// - its owner is trusted (an owner may always rewrite the access list);
// - no allow entry that applies to it gives anybody else DELETE, WRITE_DAC or
//   WRITE_OWNER (generic rights mapped; entries that only pass on to what it holds,
//   such as CREATOR OWNER's in C:\Program Files, do not count);
// - a folder on the way gives nobody else FILE_DELETE_CHILD, with which the step below
//   it could be renamed away.
// The folder itself is held from the check on: opened with FILE_LIST_DIRECTORY (a handle
// with no data right takes no part in share modes) and without FILE_SHARE_DELETE, so
// nobody can rename, delete or replace it until Release. Where the guard takes a folder
// over (Take, then Secure), a DELETE entry on the folder itself cannot be used while it is
// held and is gone once its descriptor is set; an entry that gives WRITE_DAC or
// WRITE_OWNER still counts, since a handle opened with those rights before keeps them.
//
// The object lives as long as the folder is to be held: in the setup's plug-in, from the
// first check to the last write.
class CFolderGuard {
 public:
  explicit CFolderGuard(FolderFullControl fullControl);
  ~CFolderGuard() = default;
  CFolderGuard(const CFolderGuard&) = delete;
  CFolderGuard& operator=(const CFolderGuard&) = delete;

  // Makes pszFolder (a full path: "C:\Apps\Tolmaric") the held folder: every existing
  // folder on its way checked, every missing one created with the protected descriptor,
  // then the folder itself created with it, or, when it is there, checked; held in both
  // cases. Releases what was held before. Its descriptor is set by Secure.
  FolderVerdict Take(LPCWSTR pszFolder);
  // Holds an existing folder without creating anything, the folder itself checked as
  // strictly as those on its way: before anything in it is deleted.
  FolderVerdict Hold(LPCWSTR pszFolder);
  // Gives the held folder the protected descriptor, owner too, through its handle; what
  // it holds inherits it. Nothing to do for a folder that Take created.
  FolderVerdict Secure();
  // Lists the held folder: only `contents`, each a plain file with one link and a
  // trusted owner, and the kept-aside folder, a plain folder with a trusted owner that
  // holds such files alone. Run it again after Secure: a file made before the descriptor
  // was set is seen there.
  FolderVerdict CheckContents(const FolderContents& contents);
  void Release();

  bool IsHeld() const { return m_folder.valid(); }
  // The held folder's handle (FILE_LIST_DIRECTORY, READ_CONTROL, WRITE_DAC, WRITE_OWNER,
  // FILE_READ_ATTRIBUTES, SYNCHRONIZE), or INVALID_HANDLE_VALUE.
  HANDLE Handle() const { return m_folder.get(); }
  const std::wstring& Folder() const { return m_strFolder; }
  // The folders Take created, the one nearest the root first (the folder itself last,
  // when it was created too).
  const std::vector<std::wstring>& CreatedFolders() const { return m_createdFolders; }

  // Whether the folder is still as the guard creates folders: a plain folder owned by
  // Administrators with exactly the protected descriptor's entries, protected. For the
  // removal of a folder that the setup created on the way.
  bool IsAsCreated(LPCWSTR pszFolder);

 private:
  enum class Strictness { kOnTheWay, kTakenOver, kHeldForDeletion };

  FolderVerdict Acquire(LPCWSTR pszFolder, bool fCreate);
  FolderVerdict CheckObject(HANDLE hObject, const std::wstring& path, Strictness strictness);
  FolderVerdict CheckOnTheWay(const std::wstring& path, bool fCreate);
  FolderVerdict CheckItem(const std::wstring& folder, const std::wstring& name, const FolderContents& contents,
                          bool fTopLevel);
  FolderVerdict ListFolder(const std::wstring& folder, const FolderContents& contents, bool fTopLevel);

  CProtectedFolderDescriptor m_descriptor;
  CTrustedAccounts m_trusted;
  FileHandle m_folder;
  std::wstring m_strFolder;
  bool m_fCreatedTheFolder;
  std::vector<std::wstring> m_createdFolders;
};
