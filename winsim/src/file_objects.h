// Folders and files behind HANDLE values, and the model that every file call consults:
// where a Windows path lies on the host, the owner and access list of each object, the
// access check against the calling thread's token, and the share modes of the handles
// open on each object.
//
// Each handle holds a host descriptor of the object it opened, so it keeps naming that
// object when the path changes, as a Windows handle does. The security model keys its
// records by the object's identity (device and inode): a hard link shares the record and
// a renamed object keeps it.
//
// One lock guards the model (descriptors, drives, open handles). It is taken inside the
// handle table's lock (a handle's object may go when the table is cleared), never the
// other way round: nothing here inserts or looks up a handle while holding it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "kernel_objects.h"
#include "winsim/control_device.h"
#include "winsim/control_security.h"

namespace winsim::detail {

struct ObjectId {
  dev_t device;
  ino_t inode;
  bool operator<(const ObjectId& other) const {
    return device != other.device ? device < other.device : inode < other.inode;
  }
  bool operator==(const ObjectId& other) const { return device == other.device && inode == other.inode; }
};

struct FileSystemObject : KernelObject {
  FileSystemObject(int hostFd, ObjectId objectId, DWORD grantedAccess, DWORD shareMode, bool isFolder,
                   bool isReparsePoint);
  ~FileSystemObject() override;
  void OnClose() override;
  int fd;  // O_PATH unless the handle reads or writes a file's data
  ObjectId id;
  DWORD access;  // granted, generic rights mapped
  DWORD share;
  bool folder;
  bool reparsePoint;
  // FILE_FLAG_DELETE_ON_CLOSE: the host path that goes when this handle is closed.
  std::string deleteOnClose;
};

// The null device ("NUL"): a handle that takes every write and keeps nothing.
struct NullDeviceObject : KernelObject {
  NullDeviceObject() : KernelObject(winsim::resource::kFile) {}
};
bool IsNullDeviceName(const std::wstring& name);

// MoveFileExW's MOVEFILE_DELAY_UNTIL_REBOOT deletion, recorded for the restart.
void DeleteAtRestart(const std::wstring& name);

// ---- Paths

// The host path of a name as a program gives it (see winsim/control_files.h); nullopt
// with the Windows error for a name on no mapped drive (ERROR_PATH_NOT_FOUND) or one that
// no name may be (ERROR_INVALID_NAME).
std::optional<std::string> HostPathOf(const std::wstring& name, DWORD& error);
void MapDrive(wchar_t letter, const std::string& hostRoot);

// The object that a host path names now, the link itself for a symbolic link.
std::optional<ObjectId> IdentityOfPath(const std::string& hostPath);
std::optional<ObjectId> IdentityOfHandle(const FileSystemObject& object);
// The folder that holds what the host path names: the folder of what a final symbolic
// link leads to when `followLink`.
std::optional<ObjectId> ParentOf(const std::string& hostPath, bool followLink);

// What GetFileAttributes reports for a name (see HostPathOf): a symbolic link is a
// reparse point (and a directory when it leads to one), a folder a directory, anything
// else an archive; INVALID_FILE_ATTRIBUTES with ERROR_FILE_NOT_FOUND (or the path's
// error) when nothing is there.
DWORD FileAttributesOf(const std::wstring& name);

// ---- Security records

security::Descriptor DescriptorOf(const ObjectId& id);
void StoreDescriptor(const ObjectId& id, security::Descriptor descriptor);
// Called when the last name of an object goes, so that a new object that gets its inode
// starts from its own descriptor.
void ForgetDescriptor(const ObjectId& id);

// The descriptor of a new object in the folder `parent`: the owner and entries given by
// the caller's security attributes (null: none), what the folder passes on (unless the
// given list is protected), the creator's user as owner when none is given, CREATOR OWNER
// replaced by it.
security::Descriptor NewObjectDescriptor(const ObjectId& parent, bool folder, LPSECURITY_ATTRIBUTES attributes,
                                         const char* api);
// What a folder with this descriptor passes on to a new child.
std::vector<security::Ace> InheritedEntries(const security::Descriptor& parent, bool childIsFolder,
                                            const std::string& creator);

// ---- Access

security::Token CallerToken();
ACCESS_MASK MapGenericFileRights(ACCESS_MASK rights);
// The rights of `wanted` (generic rights mapped) that the owner and access list grant the
// token: the owner READ_CONTROL and WRITE_DAC, then each entry in order, an allow entry
// granting and a deny entry refusing what no earlier entry decided.
ACCESS_MASK GrantedRights(const security::Token& token, const security::Descriptor& descriptor, ACCESS_MASK wanted);
// The access check of an open: ERROR_SUCCESS with what the handle is granted, or
// ERROR_ACCESS_DENIED. MAXIMUM_ALLOWED grants what there is.
DWORD CheckAccess(const security::Token& token, const ObjectId& object, const std::optional<ObjectId>& parent,
                  ACCESS_MASK desired, ACCESS_MASK& granted);
// Whether the token may add a file (or a folder) to the folder.
bool MayAddTo(const security::Token& token, const ObjectId& folder, bool folderChild);

// ---- Share modes

// Under the model's lock: whether a handle with `access` and `share` may be opened on
// the object beside those open on it; if so and `object` is given, it is counted as open.
// ERROR_SHARING_VIOLATION otherwise.
DWORD OpenShared(const ObjectId& id, DWORD access, DWORD share, const FileSystemObject* object);
void CloseShared(const FileSystemObject* object);
// Whether an operation that needs `access` (DELETE for a rename or deletion) could open
// the object now.
DWORD CheckShared(const ObjectId& id, DWORD access);

}  // namespace winsim::detail
