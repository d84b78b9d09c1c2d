// The log folder's creation or takeover and the log file's check, each on a handle to
// the object itself.
#include "LogLocationGuard.h"

#include <windows.h>
#include <aclapi.h>

#include "LogFolderDescriptor.h"
#include "ResourceHolders.h"
#include "TrustedOwner.h"

namespace {

const char kReparsePoint[] = "is a reparse point";
const char kNotAFolder[] = "is not a folder";
const char kForeignOwner[] = "is owned by another account";
const char kNotSecured[] = "cannot be secured";
const char kNotAPlainFile[] = "is not a plain file";
const char kSeveralLinks[] = "has more than one link";
const char kNotChecked[] = "cannot be checked";
const char kNotCreated[] = "cannot be created";
const char kNotOpened[] = "cannot be opened";

LogPlace Refused(const char* pszPath, const char* pszReason, DWORD dwError = 0) {
  return {false, pszPath, pszReason, dwError};
}

// Opens what the path names itself, never what a reparse point leads to, and shares it
// for reading and writing only: nobody can rename, delete or replace it while it is held.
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

bool HasTrustedOwner(HANDLE hFolder, bool& fTrusted) {
  PSID pOwner = nullptr;
  LocalMemory<void> descriptor;
  if (GetSecurityInfo(hFolder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &pOwner, nullptr, nullptr, nullptr,
                      descriptor.put()) != ERROR_SUCCESS) {
    return false;
  }
  fTrusted = IsTrustedOwner(pOwner);
  return true;
}

// Null when the folder is now the log folder with its descriptor; else why not.
const char* TakeOverFolder(const char* pszFolder, CLogFolderDescriptor& descriptor) {
  FileHandle folder = OpenItself(pszFolder, READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES);
  ObjectFacts facts;
  if (!folder || !Inspect(folder.get(), pszFolder, facts)) return kNotSecured;
  if (facts.dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return kReparsePoint;
  if (!(facts.dwAttributes & FILE_ATTRIBUTE_DIRECTORY)) return kNotAFolder;
  bool fTrusted = false;
  if (!HasTrustedOwner(folder.get(), fTrusted)) return kNotSecured;
  if (!fTrusted) return kForeignOwner;
  // The owner too: whoever owns an object may always rewrite its access list.
  DWORD dwResult =
      SetSecurityInfo(folder.get(), SE_FILE_OBJECT,
                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                      descriptor.Owner(), nullptr, descriptor.Dacl(), nullptr);
  return dwResult == ERROR_SUCCESS ? nullptr : kNotSecured;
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
  CLogFolderDescriptor descriptor;
  if (!descriptor.IsBuilt()) return Refused(pszFolder, kNotSecured);
  SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor.Descriptor(), FALSE};
  if (!CreateDirectoryA(pszFolder, &attributes)) {
    const DWORD dwError = GetLastError();
    if (dwError != ERROR_ALREADY_EXISTS) return Refused(pszFolder, kNotCreated, dwError);
    if (const char* pszReason = TakeOverFolder(pszFolder, descriptor)) return Refused(pszFolder, pszReason);
  }
  bool fPresent = false;
  if (const char* pszReason = CheckLogFile(pszLogFile, fPresent)) return Refused(pszLogFile, pszReason);
  if (fPresent) {
    if (const DWORD dwError = TryOpenForAppending(pszLogFile)) return Refused(pszLogFile, kNotOpened, dwError);
  }
  return {true, nullptr, nullptr, 0};
}
