// The log folder's creation or takeover through the folder guard, and the log file's
// check, each on a handle to the object itself.
#include "LogLocationGuard.h"

#include <windows.h>

#include "FolderGuard.h"
#include "ResourceHolders.h"

namespace {

const char kReparsePoint[] = "is a reparse point";
const char kNotAFolder[] = "is not a folder";
const char kForeignOwner[] = "is owned by another account";
const char kForeignRights[] = "lets another account change its access list or owner";
const char kNotSecured[] = "cannot be secured";
const char kNotAPlainFile[] = "is not a plain file";
const char kSeveralLinks[] = "has more than one link";
const char kNotChecked[] = "cannot be checked";
const char kNotCreated[] = "cannot be created";
const char kNotOpened[] = "cannot be opened";

LogPlace Refused(const char* pszPath, const char* pszReason, DWORD dwError = 0) {
  return {false, pszPath, pszReason, dwError};
}

// The console's short form of what the guard found.
const char* ReasonOf(const FolderVerdict& verdict) {
  switch (verdict.fault) {
    case FolderFault::kLink:
      return kReparsePoint;
    case FolderFault::kNotAFolder:
      return kNotAFolder;
    case FolderFault::kForeignOwner:
      return kForeignOwner;
    case FolderFault::kForeignRights:
    case FolderFault::kForeignDeleteChild:
      return kForeignRights;
    case FolderFault::kNotCreated:
      return kNotCreated;
    default:
      return kNotSecured;
  }
}

// Opens what the path names itself, never what a reparse point leads to, and shares it
// for reading and writing only.
FileHandle OpenItself(const char* pszPath, DWORD dwAccess) {
  return FileHandle(CreateFileA(pszPath, dwAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

struct ObjectFacts {
  DWORD dwAttributes;
  DWORD nLinks;
};

// The attributes that the handle and the name report together: the handle shows a
// reparse point that it was opened on, and where the file system opens through a link
// all the same (Wine does so with a symbolic link), the name still shows it.
bool Inspect(HANDLE hObject, const char* pszPath, ObjectFacts& facts) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(hObject, &info)) return false;
  DWORD dwByName = GetFileAttributesA(pszPath);
  if (dwByName == INVALID_FILE_ATTRIBUTES) return false;
  facts.dwAttributes = info.dwFileAttributes | dwByName;
  facts.nLinks = info.nNumberOfLinks;
  return true;
}

// Null when the file is absent (the library creates it) or a plain file of one link;
// else why it is refused. fPresent tells which of the two it is.
const char* CheckLogFile(const char* pszLogFile, bool& fPresent) {
  fPresent = false;
  FileHandle file = OpenItself(pszLogFile, FILE_READ_ATTRIBUTES);
  if (!file) return GetLastError() == ERROR_FILE_NOT_FOUND ? nullptr : kNotChecked;
  fPresent = true;
  ObjectFacts facts;
  if (!Inspect(file.get(), pszLogFile, facts)) return kNotChecked;
  if (facts.dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return kReparsePoint;
  if (facts.dwAttributes & FILE_ATTRIBUTE_DIRECTORY) return kNotAPlainFile;
  // A second link makes this file another name of a file elsewhere.
  if (facts.nLinks != 1) return kSeveralLinks;
  return nullptr;
}

// Whether the library's own open for appending will succeed: the C runtime asks for
// write access and shares reading and writing, so a process that holds the file
// without sharing it keeps the library out, and the library would say nothing.
DWORD TryOpenForAppending(const char* pszLogFile) {
  FileHandle file(CreateFileA(pszLogFile, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  return file ? NO_ERROR : GetLastError();
}

}  // namespace

LogPlace PrepareLogPlace(const char* pszFolder, const char* pszLogFile) {
  WCHAR szFolder[MAX_PATH] = {};
  if (MultiByteToWideChar(CP_ACP, 0, pszFolder, -1, szFolder, MAX_PATH) == 0) return Refused(pszFolder, kNotSecured);
  // Held until the log file has been checked: the folder cannot be renamed or replaced
  // between its check and the file's.
  CFolderGuard guard(FolderFullControl::kSystemAndAdministrators);
  FolderVerdict verdict = guard.Take(szFolder);
  if (verdict.Ok()) verdict = guard.Secure();
  if (!verdict.Ok()) {
    return Refused(pszFolder, ReasonOf(verdict), verdict.fault == FolderFault::kNotCreated ? verdict.error : 0);
  }
  bool fPresent = false;
  if (const char* pszReason = CheckLogFile(pszLogFile, fPresent)) return Refused(pszLogFile, pszReason);
  if (fPresent) {
    if (const DWORD dwError = TryOpenForAppending(pszLogFile)) return Refused(pszLogFile, kNotOpened, dwError);
  }
  return {true, nullptr, nullptr, 0};
}
