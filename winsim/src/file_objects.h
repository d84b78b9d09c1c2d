// Folders and files behind HANDLE values: each handle holds a host descriptor of the
// object it opened (O_PATH), so it keeps naming that object when the path changes, as a
// Windows handle does. The security model keys its records by the object's identity.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "kernel_objects.h"
#include "winsim/control_security.h"

namespace winsim::detail {

struct ObjectId {
  dev_t device;
  ino_t inode;
  bool operator<(const ObjectId& other) const {
    return device != other.device ? device < other.device : inode < other.inode;
  }
};

struct FileSystemObject : KernelObject {
  FileSystemObject(int hostFd, DWORD grantedAccess, bool isFolder, bool isReparsePoint);
  ~FileSystemObject() override;
  int fd;
  DWORD access;  // as asked for when it was opened
  bool folder;
  bool reparsePoint;
};

// The object that a host path names now, the link itself for a symbolic link.
std::optional<ObjectId> IdentityOfPath(const std::string& hostPath);
std::optional<ObjectId> IdentityOfHandle(const FileSystemObject& object);

// What GetFileAttributes reports for a host path: a symbolic link is a reparse point
// (and a directory when it leads to one), a folder a directory, anything else an
// archive; INVALID_FILE_ATTRIBUTES with ERROR_FILE_NOT_FOUND when nothing is there.
DWORD HostFileAttributes(const std::string& hostPath);

// The descriptor of an object that CreateDirectoryA made, from the caller's security
// attributes (null: what the drive root passes on).
void RecordNewObject(const ObjectId& id, LPSECURITY_ATTRIBUTES attributes);

}  // namespace winsim::detail
