// kernel32's folders and files on the host: CreateDirectoryA makes a real folder,
// CreateFileA opens what is there (a symbolic link is a reparse point, which
// FILE_FLAG_OPEN_REPARSE_POINT opens itself), and a handle reports the attributes, size,
// link count and identity of the object it holds. Only opening what exists is modelled:
// the programs create and write their files through the C runtime.
#include <windows.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "file_objects.h"
#include "internal.h"
#include "winsim/control_device.h"

namespace winsim::detail {

// Maps Windows file calls onto POSIX ones: paths are examined with lstat and stat, an opened
// object is kept as a host descriptor in the handle table, and errno values come back as Windows
// error codes. CreateFileA makes the object that GetFileInformationByHandle and the security calls
// later look up by handle, while CreateDirectoryA gives a new folder its security record. The
// object owns the descriptor passed to it.
FileSystemObject::FileSystemObject(int hostFd, DWORD grantedAccess, bool isFolder, bool isReparsePoint)
    : KernelObject(winsim::resource::kFile),
      fd(hostFd),
      access(grantedAccess),
      folder(isFolder),
      reparsePoint(isReparsePoint) {}

// Runs when the last shared pointer goes, so a call that still holds the object can use the
// descriptor after CloseHandle.
FileSystemObject::~FileSystemObject() { close(fd); }

std::optional<ObjectId> IdentityOfPath(const std::string& hostPath) {
  struct stat info;
  if (lstat(hostPath.c_str(), &info) != 0) return std::nullopt;
  return ObjectId{info.st_dev, info.st_ino};
}

std::optional<ObjectId> IdentityOfHandle(const FileSystemObject& object) {
  struct stat info;
  // For a link opened with O_PATH and O_NOFOLLOW, fstat describes the link itself, so the identity
  // equals the one that IdentityOfPath finds with lstat.
  if (fstat(object.fd, &info) != 0) return std::nullopt;
  return ObjectId{info.st_dev, info.st_ino};
}

DWORD HostFileAttributes(const std::string& hostPath) {
  struct stat info;
  if (lstat(hostPath.c_str(), &info) != 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  if (S_ISLNK(info.st_mode)) {
    struct stat target;
    // A link that leads nowhere makes stat fail and is reported as a reparse point without the
    // directory flag.
    bool folder = stat(hostPath.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
    return FILE_ATTRIBUTE_REPARSE_POINT | (folder ? FILE_ATTRIBUTE_DIRECTORY : 0);
  }
  return S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
}

}  // namespace winsim::detail

using namespace winsim::detail;

namespace {

// Takes errno as an argument, to be read right after the failed call before another call can
// change it. Values not listed, such as ELOOP from a ring of links, become ERROR_GEN_FAILURE.
DWORD ErrorOf(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    default:
      return ERROR_GEN_FAILURE;
  }
}

}  // namespace

extern "C" {

BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
  if (auto e = Enter("CreateDirectoryA")) {
    SetLastError(*e);
    return FALSE;
  }
  if (lpPathName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The mode is only the host's, narrowed further by the umask; the Windows rights are in the
  // record made below.
  if (mkdir(lpPathName, 0755) != 0) {
    SetLastError(ErrorOf(errno));
    return FALSE;
  }
  if (auto id = IdentityOfPath(lpPathName)) RecordNewObject(*id, lpSecurityAttributes);
  return TRUE;
}

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                          DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
  if (auto e = Enter("CreateFileA")) {
    SetLastError(*e);
    return INVALID_HANDLE_VALUE;
  }
  if (dwCreationDisposition != OPEN_EXISTING || hTemplateFile != nullptr) {
    RecordFault("CreateFileA that would create a file, which winsim does not model");
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if (lpFileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  struct stat info;
  if (lstat(lpFileName, &info) != 0) {
    SetLastError(ErrorOf(errno));
    return INVALID_HANDLE_VALUE;
  }
  // The flag matters only for a link: an ordinary file or folder opened with it takes the other
  // branch.
  bool linkItself = S_ISLNK(info.st_mode) && (dwFlagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT);
  bool folder;
  if (linkItself) {
    struct stat target;
    // A link to a folder counts as a folder itself, so it needs FILE_FLAG_BACKUP_SEMANTICS below
    // just as the folder does.
    folder = stat(lpFileName, &target) == 0 && S_ISDIR(target.st_mode);
  } else {
    // What the name leads to; a link that leads nowhere cannot be opened through.
    if (stat(lpFileName, &info) != 0) {
      SetLastError(ErrorOf(errno));
      return INVALID_HANDLE_VALUE;
    }
    folder = S_ISDIR(info.st_mode);
  }
  if (folder && !(dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // O_PATH refers to the object without opening it for reading or writing, so the file's own read
  // permission is not needed. Together with O_NOFOLLOW it yields the link, where O_NOFOLLOW alone
  // would fail with ELOOP.
  int fd = open(lpFileName, O_PATH | O_CLOEXEC | (linkItself ? O_NOFOLLOW : 0));
  if (fd < 0) {
    SetLastError(ErrorOf(errno));
    return INVALID_HANDLE_VALUE;
  }
  return InsertObject(std::make_shared<FileSystemObject>(fd, dwDesiredAccess, folder, linkItself));
}

BOOL WINAPI GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation) {
  if (auto e = Enter("GetFileInformationByHandle")) {
    SetLastError(*e);
    return FALSE;
  }
  auto object = Lookup<FileSystemObject>(hFile);
  if (!object) {
    RecordFault("GetFileInformationByHandle on a handle that is not an open folder or file");
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (lpFileInformation == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct stat info;
  if (fstat(object->fd, &info) != 0) {
    SetLastError(ErrorOf(errno));
    return FALSE;
  }
  BY_HANDLE_FILE_INFORMATION result = {};
  result.dwFileAttributes =
      (object->reparsePoint ? FILE_ATTRIBUTE_REPARSE_POINT : 0) | (object->folder ? FILE_ATTRIBUTE_DIRECTORY : 0);
  // FILE_ATTRIBUTE_ARCHIVE stands in when neither flag applies, in line with HostFileAttributes.
  if (result.dwFileAttributes == 0) result.dwFileAttributes = FILE_ATTRIBUTE_ARCHIVE;
  result.dwVolumeSerialNumber = static_cast<DWORD>(info.st_dev);
  auto size = static_cast<ULONGLONG>(info.st_size);
  // Split into two 32-bit halves: 5 GiB is 0x140000000, which gives 1 here and 0x40000000 in the
  // low part.
  result.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  result.nFileSizeLow = static_cast<DWORD>(size);
  // A folder has one name on Windows; the host counts its subfolders' ".." too.
  result.nNumberOfLinks = object->folder && !object->reparsePoint ? 1 : static_cast<DWORD>(info.st_nlink);
  auto index = static_cast<ULONGLONG>(info.st_ino);
  result.nFileIndexHigh = static_cast<DWORD>(index >> 32);
  result.nFileIndexLow = static_cast<DWORD>(index);
  *lpFileInformation = result;
  return TRUE;
}

}  // extern "C"
