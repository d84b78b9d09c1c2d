// kernel32's folders and files on the host: real folders and files, with the owner,
// access list and share modes of Windows kept in the model (file_objects.h). Each call
// resolves its name, checks the calling thread's token, then acts on the host; what a
// call refuses leaves the host as it was.
#include <windows.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "file_objects.h"
#include "internal.h"
#include "winsim/control_device.h"

namespace winsim::detail {

// The object owns hostFd from here on and its destructor closes it. The granted access and share
// mode stay as they were at opening; later reads, writes and security calls are checked against
// them.
FileSystemObject::FileSystemObject(int hostFd, ObjectId objectId, DWORD grantedAccess, DWORD shareMode, bool isFolder,
                                   bool isReparsePoint)
    : KernelObject(winsim::resource::kFile),
      fd(hostFd),
      id(objectId),
      access(grantedAccess),
      share(shareMode),
      folder(isFolder),
      reparsePoint(isReparsePoint) {}

// Withdraws the share entry here as well, for an object that goes away without OnClose. The
// descriptor is closed here and not in OnClose, because a call still running may hold the object.
FileSystemObject::~FileSystemObject() {
  CloseShared(this);
  close(fd);
}

// Closing the handle frees the share mode at once, even while another thread's call keeps the
// object alive. After that the name is deleted if the handle asked for it.
void FileSystemObject::OnClose() {
  CloseShared(this);
  // Only while the name still names this object: what took its place meanwhile stays.
  if (!deleteOnClose.empty() && IdentityOfPath(deleteOnClose) == std::optional<ObjectId>(id)) {
    struct stat info;
    // The link count is read before unlink, so 1 means that the last name has just gone. With 2,
    // another name still reaches the file and its descriptor must stay.
    if (lstat(deleteOnClose.c_str(), &info) == 0 && unlink(deleteOnClose.c_str()) == 0 && info.st_nlink == 1) {
      ForgetDescriptor(id);
    }
  }
}

// Matches the two spellings in any case, so "NUL" is the device but "nul.txt" is an ordinary file
// name.
bool IsNullDeviceName(const std::wstring& name) {
  std::wstring lower = Lower(name);
  return lower == L"nul" || lower == L"\\\\.\\nul";
}

}  // namespace winsim::detail

using namespace winsim::detail;

namespace {

namespace security = winsim::security;

// Translates a host errno for the calls here. Callers that need a different code for one case test
// errno first, as CreateNew does for EEXIST.
DWORD ErrorOf(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    // rename gives EINVAL when a folder would be moved into itself or below itself.
    case EINVAL:
      return ERROR_ACCESS_DENIED;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    default:
      return ERROR_GEN_FAILURE;
  }
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Handle-returning calls report failure with INVALID_HANDLE_VALUE, not null, so callers here must
// compare with that value.
HANDLE FailHandle(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

// What a name is on the host, without following a final link.
struct Found {
  bool exists = false;
  bool link = false;
  bool folder = false;     // a folder, or a link that leads to one
  bool linkLeads = false;  // a link whose target exists
  ObjectId id{};           // the name itself
  ObjectId target{};       // what a link leads to
};

// lstat describes the name itself and stat what it leads to. For anything but a link, target
// equals id. A dangling link comes out as existing, with linkLeads and folder false and target
// still its own id, so callers must test linkLeads before they use target.
Found Look(const std::string& hostPath) {
  Found found;
  struct stat info;
  // Any failure of lstat counts as absent, not just a missing name; MissingError then finds the
  // code to report.
  if (lstat(hostPath.c_str(), &info) != 0) return found;
  found.exists = true;
  found.id = {info.st_dev, info.st_ino};
  found.link = S_ISLNK(info.st_mode);
  found.folder = S_ISDIR(info.st_mode);
  found.target = found.id;
  if (found.link) {
    struct stat target;
    if (stat(hostPath.c_str(), &target) == 0) {
      found.linkLeads = true;
      found.folder = S_ISDIR(target.st_mode);
      found.target = {target.st_dev, target.st_ino};
    }
  }
  return found;
}

// The host path of a name, or the error of a name that names nothing here.
std::optional<std::string> Resolve(const std::wstring& name, DWORD& error) {
  // An empty name is refused here, before the translation to a host path.
  if (name.empty()) {
    error = ERROR_PATH_NOT_FOUND;
    return std::nullopt;
  }
  return HostPathOf(name, error);
}

// The error for a name that is not there: the file, or the folder it would be in.
DWORD MissingError(const std::string& hostPath) {
  // For a missing b.txt the answer is ERROR_FILE_NOT_FOUND if its folder is there, and
  // ERROR_PATH_NOT_FOUND if the folder is missing too.
  return ParentOf(hostPath, false) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

// Whether the name could be deleted or renamed away by the caller now: DELETE on it or
// FILE_DELETE_CHILD on its folder, and no handle on it that withholds FILE_SHARE_DELETE.
DWORD MayRemove(const std::string& hostPath, const Found& found) {
  // CheckAccess needs somewhere to put the granted rights, but nothing is opened here, so they are
  // dropped. The check is on found.id, so for a link the link's own record decides. A result of 0
  // means allowed.
  ACCESS_MASK granted = 0;
  if (DWORD error = CheckAccess(CallerToken(), found.id, ParentOf(hostPath, false), DELETE, granted)) return error;
  return CheckShared(found.id, DELETE);
}

// After the host removed one name of the object: its record goes with its last name.
void Removed(const ObjectId& id, nlink_t linksBefore) {
  // Records are kept by device and inode number, and the host may reuse that number. A record left
  // behind would then apply to an unrelated new file. A count of 2 before the removal keeps the
  // record for the other name.
  if (linksBefore <= 1) ForgetDescriptor(id);
}

// Has to be called before the name is removed or replaced, as afterwards the name no longer leads
// to the object. A failure gives 0, which Removed treats like a last name.
nlink_t Links(const std::string& hostPath) {
  struct stat info;
  return lstat(hostPath.c_str(), &info) == 0 ? info.st_nlink : 0;
}

// Opens the host file with no more than the granted data rights. Read and write give O_RDWR, write
// alone O_WRONLY. A handle with neither right gets O_PATH, which serves for fstat but not for
// reading or writing.
int HostOpenFlags(ACCESS_MASK granted, bool folderOrLink) {
  if (folderOrLink) return O_PATH | O_CLOEXEC;
  const bool reads = granted & FILE_READ_DATA;
  const bool writes = granted & (FILE_WRITE_DATA | FILE_APPEND_DATA);
  if (!reads && !writes) return O_PATH | O_CLOEXEC;
  int flags = O_CLOEXEC | (reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY);
  // A handle with FILE_APPEND_DATA but not FILE_WRITE_DATA may add to the file but not change what
  // is there; O_APPEND makes the host put every write at the end.
  if (writes && !(granted & FILE_WRITE_DATA)) flags |= O_APPEND;
  return flags;
}

// Takes over fd whatever the outcome: it ends up in the object or is closed. Registering the share
// mode comes before the handle exists, so a conflict leaves no handle behind.
HANDLE Insert(int fd, const ObjectId& id, ACCESS_MASK granted, DWORD share, bool folder, bool reparsePoint) {
  auto object = std::make_shared<FileSystemObject>(fd, id, granted, share, folder, reparsePoint);
  if (DWORD error = OpenShared(id, granted, share, object.get())) {
    // Without this the object's destructor would close the same number again, and by then another
    // thread might have been given it for a different file.
    object->fd = -1;
    close(fd);
    return FailHandle(error);
  }
  return InsertObject(object);
}

// Goes through the refusals first, then access, then share modes, and touches the host last. This
// order keeps a refused CREATE_ALWAYS from emptying the file.
HANDLE OpenExisting(const std::string& hostPath, const Found& found, ACCESS_MASK desired, DWORD share,
                    DWORD disposition, DWORD flags) {
  // With FILE_FLAG_OPEN_REPARSE_POINT the link itself is opened and its own identity is used for
  // the checks; otherwise the checks and the handle belong to its target.
  const bool itself = found.link && (flags & FILE_FLAG_OPEN_REPARSE_POINT);
  if (found.link && !itself && !found.linkLeads) return FailHandle(ERROR_FILE_NOT_FOUND);
  const ObjectId id = itself ? found.id : found.target;
  // Windows opens folders just for callers that pass FILE_FLAG_BACKUP_SEMANTICS. A link to a
  // folder counts as one here, even when the link itself is to be opened.
  if (found.folder && !(flags & FILE_FLAG_BACKUP_SEMANTICS)) return FailHandle(ERROR_ACCESS_DENIED);
  if (found.folder && disposition != OPEN_EXISTING && disposition != OPEN_ALWAYS) {
    return FailHandle(ERROR_ACCESS_DENIED);
  }
  if (disposition == CREATE_NEW) return FailHandle(ERROR_FILE_EXISTS);
  const bool overwrite = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
  // Emptying a file is a change of its data, so the right is demanded even if the caller asked to
  // read alone. It also makes the host descriptor writable, which ftruncate needs.
  if (overwrite) desired |= FILE_WRITE_DATA;
  ACCESS_MASK granted = 0;
  if (DWORD error = CheckAccess(CallerToken(), id, ParentOf(hostPath, !itself), desired, granted)) {
    return FailHandle(error);
  }
  // A trial with no object to register: it finds a sharing conflict before the file is opened and
  // emptied. Insert repeats the check and registers the handle.
  if (DWORD error = OpenShared(id, granted, share, nullptr)) return FailHandle(error);
  // O_NOFOLLOW together with O_PATH yields a descriptor for the link itself.
  int fd = open(hostPath.c_str(), HostOpenFlags(granted, found.folder || itself) | (itself ? O_NOFOLLOW : 0));
  if (fd < 0) return FailHandle(ErrorOf(errno));
  if (overwrite && ftruncate(fd, 0) != 0) {
    close(fd);
    return FailHandle(ErrorOf(errno));
  }
  HANDLE handle = Insert(fd, id, granted, share, found.folder, itself);
  // Opening what was there is told apart from creating it.
  if (handle != INVALID_HANDLE_VALUE && (disposition == OPEN_ALWAYS || disposition == CREATE_ALWAYS)) {
    SetLastError(ERROR_ALREADY_EXISTS);
  } else if (handle != INVALID_HANDLE_VALUE) {
    // Clears an older error, so a caller that looks for ERROR_ALREADY_EXISTS after success is not
    // misled.
    SetLastError(ERROR_SUCCESS);
  }
  return handle;
}

// Needs the right to add a file to the folder, then creates the host file, stores its descriptor
// and opens the handle. The caller has already seen that the name is absent.
HANDLE CreateNew(const char* api, const std::string& hostPath, ACCESS_MASK desired, DWORD share,
                 LPSECURITY_ATTRIBUTES attributes) {
  auto parent = ParentOf(hostPath, false);
  if (!parent) return FailHandle(ERROR_PATH_NOT_FOUND);
  if (!MayAddTo(CallerToken(), *parent, false)) return FailHandle(ERROR_ACCESS_DENIED);
  security::Descriptor descriptor = NewObjectDescriptor(*parent, false, attributes, api);
  // The creator gets what it asks for, whatever the new descriptor says.
  const bool maximum = desired & MAXIMUM_ALLOWED;
  // MAXIMUM_ALLOWED is a request and not a right in itself, so for the creator it becomes full
  // access. Other requests have their generic bits mapped to file rights.
  ACCESS_MASK granted = maximum ? FILE_ALL_ACCESS : MapGenericFileRights(desired);
  // open ignores O_CREAT when O_PATH is set, so that flag is masked out, which leaves a read-only
  // open. O_EXCL makes the call fail if the name has appeared since it was looked up, even as a
  // dangling link.
  int fd = open(hostPath.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | (HostOpenFlags(granted, false) & ~O_PATH), 0644);
  // ErrorOf would give ERROR_ALREADY_EXISTS, while creating a file over an existing one is
  // reported as ERROR_FILE_EXISTS.
  if (fd < 0 && errno == EEXIST) return FailHandle(ERROR_FILE_EXISTS);
  if (fd < 0) return FailHandle(ErrorOf(errno));
  if ((HostOpenFlags(granted, false) & O_PATH) != 0) {
    // Created for its attributes or descriptor only: the handle needs no data access.
    int pathFd = open(hostPath.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW);
    close(fd);
    fd = pathFd;
    if (fd < 0) return FailHandle(ErrorOf(errno));
  }
  struct stat info;
  // The identity comes from the open descriptor, not from the name, which could lead elsewhere by
  // now.
  fstat(fd, &info);
  ObjectId id{info.st_dev, info.st_ino};
  // Stored before the handle is given out, so no use of the handle can meet the file without its
  // record.
  StoreDescriptor(id, descriptor);
  HANDLE handle = Insert(fd, id, granted, share, false, false);
  if (handle != INVALID_HANDLE_VALUE) SetLastError(ERROR_SUCCESS);
  return handle;
}

// Looks the name up once and branches on it: what exists goes to OpenExisting, what does not goes
// to CreateNew unless the disposition demands an existing file. Both branches set the last error
// themselves.
HANDLE CreateFileCommon(const char* api, const std::wstring& name, DWORD desired, DWORD share,
                        LPSECURITY_ATTRIBUTES attributes, DWORD disposition, DWORD flags, HANDLE templateFile) {
  if (templateFile != nullptr) {
    RecordFault(std::string(api) + " with a template file, which winsim does not model");
    return FailHandle(ERROR_INVALID_PARAMETER);
  }
  // The five dispositions are consecutive, from CREATE_NEW as 1 to TRUNCATE_EXISTING as 5, so a
  // range check covers them.
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) return FailHandle(ERROR_INVALID_PARAMETER);
  DWORD error = ERROR_SUCCESS;
  std::optional<std::string> hostPath = Resolve(name, error);
  if (!hostPath) return FailHandle(error);
  // CreateFile always asks for these two as well, and for DELETE where the handle deletes.
  desired |= SYNCHRONIZE | FILE_READ_ATTRIBUTES;
  // With DELETE among the desired rights, the access and share checks made at opening cover the
  // deletion too. OnClose makes no such check.
  if (flags & FILE_FLAG_DELETE_ON_CLOSE) desired |= DELETE;
  Found found = Look(*hostPath);
  HANDLE handle;
  if (found.exists) {
    handle = OpenExisting(*hostPath, found, desired, share, disposition, flags);
  } else if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
    return FailHandle(MissingError(*hostPath));
  } else {
    handle = CreateNew(api, *hostPath, desired, share, attributes);
  }
  if (handle != INVALID_HANDLE_VALUE && (flags & FILE_FLAG_DELETE_ON_CLOSE)) {
    // Noted after the handle was made, so an open that fails deletes nothing.
    if (auto object = Lookup<FileSystemObject>(handle)) object->deleteOnClose = *hostPath;
  }
  return handle;
}

// Checks for an existing name before the folder's rights, so a caller without the right to add
// still learns ERROR_ALREADY_EXISTS. A dangling link also counts as existing.
BOOL CreateDirectoryCommon(const char* api, const std::wstring& name, LPSECURITY_ATTRIBUTES attributes) {
  DWORD error = ERROR_SUCCESS;
  std::optional<std::string> hostPath = Resolve(name, error);
  if (!hostPath) return Fail(error);
  if (Look(*hostPath).exists) return Fail(ERROR_ALREADY_EXISTS);
  auto parent = ParentOf(*hostPath, false);
  if (!parent) return Fail(ERROR_PATH_NOT_FOUND);
  if (!MayAddTo(CallerToken(), *parent, true)) return Fail(ERROR_ACCESS_DENIED);
  security::Descriptor descriptor = NewObjectDescriptor(*parent, true, attributes, api);
  if (mkdir(hostPath->c_str(), 0755) != 0) return Fail(ErrorOf(errno));
  // mkdir returns no descriptor, so the identity is looked up through the path.
  if (auto id = IdentityOfPath(*hostPath)) StoreDescriptor(*id, descriptor);
  return TRUE;
}

std::wstring WideName(LPCSTR name) { return FromUtf8(name ? name : ""); }

}  // namespace

extern "C" {

BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
  if (auto e = Enter("CreateDirectoryA")) return Fail(*e);
  if (lpPathName == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  return CreateDirectoryCommon("CreateDirectoryA", WideName(lpPathName), lpSecurityAttributes);
}

BOOL WINAPI CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
  if (auto e = Enter("CreateDirectoryW")) return Fail(*e);
  if (lpPathName == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  return CreateDirectoryCommon("CreateDirectoryW", lpPathName, lpSecurityAttributes);
}

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
  if (auto e = Enter("CreateFileA")) return FailHandle(*e);
  if (lpFileName == nullptr) return FailHandle(ERROR_INVALID_PARAMETER);
  return CreateFileCommon("CreateFileA", WideName(lpFileName), dwDesiredAccess, dwShareMode, lpSecurityAttributes,
                          dwCreationDisposition, dwFlagsAndAttributes, hTemplateFile);
}

// Answers from the host's fstat and the two kinds noted at opening. No data right is needed, and
// fstat works on O_PATH descriptors too. The result is built apart and copied out at the end, so a
// failure leaves the caller's structure untouched.
BOOL WINAPI GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation) {
  if (auto e = Enter("GetFileInformationByHandle")) return Fail(*e);
  auto object = Lookup<FileSystemObject>(hFile);
  if (!object) {
    RecordFault("GetFileInformationByHandle on a handle that is not an open folder or file");
    return Fail(ERROR_INVALID_HANDLE);
  }
  if (lpFileInformation == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  struct stat info;
  if (fstat(object->fd, &info) != 0) return Fail(ErrorOf(errno));
  BY_HANDLE_FILE_INFORMATION result = {};
  result.dwFileAttributes =
      (object->reparsePoint ? FILE_ATTRIBUTE_REPARSE_POINT : 0) | (object->folder ? FILE_ATTRIBUTE_DIRECTORY : 0);
  // An ordinary file has neither bit so far and is reported as an archive file; the field does not
  // stay 0.
  if (result.dwFileAttributes == 0) result.dwFileAttributes = FILE_ATTRIBUTE_ARCHIVE;
  result.dwVolumeSerialNumber = static_cast<DWORD>(info.st_dev);
  auto size = static_cast<ULONGLONG>(info.st_size);
  // The 64-bit size is split in two. A file of 5368709120 bytes (5 GiB) gives 1 as the high part
  // and 1073741824 as the low part.
  result.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  result.nFileSizeLow = static_cast<DWORD>(size);
  // A folder has one name on Windows; the host counts its subfolders' ".." too.
  result.nNumberOfLinks = object->folder && !object->reparsePoint ? 1 : static_cast<DWORD>(info.st_nlink);
  // Two handles on the same object get the same index and volume number, which is how callers tell
  // whether two names lead to one file.
  auto index = static_cast<ULONGLONG>(info.st_ino);
  result.nFileIndexHigh = static_cast<DWORD>(index >> 32);
  result.nFileIndexLow = static_cast<DWORD>(index);
  *lpFileInformation = result;
  return TRUE;
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
                      LPOVERLAPPED lpOverlapped) {
  if (auto e = Enter("WriteFile")) return Fail(*e);
  // The null device takes everything: the full count is reported and the buffer is not looked at,
  // so this comes before the checks for files.
  if (Lookup<NullDeviceObject>(hFile)) {
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = nNumberOfBytesToWrite;
    return TRUE;
  }
  auto object = Lookup<FileSystemObject>(hFile);
  if (!object) {
    RecordFault("WriteFile on a handle that is not an open file");
    return Fail(ERROR_INVALID_HANDLE);
  }
  if (lpOverlapped != nullptr) {
    RecordFault("WriteFile with OVERLAPPED on a file, which winsim does not model");
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // Zero until the whole buffer has been written, so the refusals below report no bytes.
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
  if (object->folder) return Fail(ERROR_INVALID_FUNCTION);
  if (!(object->access & (FILE_WRITE_DATA | FILE_APPEND_DATA))) return Fail(ERROR_ACCESS_DENIED);
  if (lpBuffer == nullptr && nNumberOfBytesToWrite != 0) return Fail(ERROR_INVALID_USER_BUFFER);
  const BYTE* bytes = static_cast<const BYTE*>(lpBuffer);
  DWORD done = 0;
  // The host may take fewer bytes than offered. If it takes 4 of 10, the next round offers the
  // remaining 6 from offset 4. A length of 0 skips the loop and succeeds.
  while (done < nNumberOfBytesToWrite) {
    ssize_t n = write(object->fd, bytes + done, nNumberOfBytesToWrite - done);
    if (n < 0) {
      // An interrupted write has taken nothing, so the same bytes are offered again.
      if (errno == EINTR) continue;
      return Fail(ErrorOf(errno));
    }
    done += static_cast<DWORD>(n);
  }
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
  return TRUE;
}

BOOL WINAPI GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
  if (auto e = Enter("GetFileSizeEx")) return Fail(*e);
  auto object = Lookup<FileSystemObject>(hFile);
  if (!object) {
    RecordFault("GetFileSizeEx on a handle that is not an open file");
    return Fail(ERROR_INVALID_HANDLE);
  }
  if (lpFileSize == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  struct stat info;
  if (fstat(object->fd, &info) != 0) return Fail(ErrorOf(errno));
  // A folder's size on the host is a detail of its file system, so 0 is reported instead.
  lpFileSize->QuadPart = object->folder ? 0 : static_cast<LONGLONG>(info.st_size);
  return TRUE;
}

// Renames on the host after checking both ends: the source must be removable, a target in the way
// must be replaceable and removable, and the target's folder must accept the new name. The source
// keeps its inode number, so its descriptor and open handles go along without any update.
BOOL WINAPI MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
  if (auto e = Enter("MoveFileExW")) return Fail(*e);
  // The flag must stand alone and the new name must be null. The name is recorded as given, with
  // no check that it exists or may be deleted.
  if (dwFlags == MOVEFILE_DELAY_UNTIL_REBOOT && lpExistingFileName != nullptr && lpNewFileName == nullptr) {
    DeleteAtRestart(lpExistingFileName);
    return TRUE;
  }
  if (lpExistingFileName == nullptr || lpNewFileName == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (dwFlags & ~static_cast<DWORD>(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH | MOVEFILE_COPY_ALLOWED)) {
    RecordFault("MoveFileExW with flags that winsim does not model");
    return Fail(ERROR_INVALID_PARAMETER);
  }
  DWORD error = ERROR_SUCCESS;
  std::optional<std::string> from = Resolve(lpExistingFileName, error);
  if (!from) return Fail(error);
  std::optional<std::string> to = Resolve(lpNewFileName, error);
  if (!to) return Fail(error);
  Found source = Look(*from);
  if (!source.exists) return Fail(MissingError(*from));
  if (DWORD denied = MayRemove(*from, source)) return Fail(denied);
  auto targetFolder = ParentOf(*to, false);
  if (!targetFolder) return Fail(ERROR_PATH_NOT_FOUND);
  // A link to a folder is moved as a link, so it counts as a file for the rules below.
  const bool folder = source.folder && !source.link;
  Found target = Look(*to);
  // If both names lead to one object, nothing is replaced: no flag is needed, and the object's
  // record must not be dropped after the rename.
  const bool sameObject = target.exists && target.id == source.id;
  nlink_t targetLinks = 0;
  if (target.exists && !sameObject) {
    // A target can give way just to a file or link, and just if it is no folder itself. Since it
    // disappears, the caller needs the same rights and sharing as for deleting it.
    if (!(dwFlags & MOVEFILE_REPLACE_EXISTING)) return Fail(ERROR_ALREADY_EXISTS);
    if (target.folder && !target.link) return Fail(ERROR_ACCESS_DENIED);
    if (folder) return Fail(ERROR_ACCESS_DENIED);
    if (DWORD denied = MayRemove(*to, target)) return Fail(denied);
    // Counted now, because after the rename this name belongs to the source.
    targetLinks = Links(*to);
  }
  // The new name is added to its folder, even where that is the folder it leaves.
  if (!MayAddTo(CallerToken(), *targetFolder, folder)) return Fail(ERROR_ACCESS_DENIED);
  if (rename(from->c_str(), to->c_str()) != 0) return Fail(ErrorOf(errno));
  // The replaced object has lost this name; its record goes if that was its last one.
  if (target.exists && !sameObject) Removed(target.id, targetLinks);
  return TRUE;
}

BOOL WINAPI DeleteFileW(LPCWSTR lpFileName) {
  if (auto e = Enter("DeleteFileW")) return Fail(*e);
  if (lpFileName == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  DWORD error = ERROR_SUCCESS;
  std::optional<std::string> hostPath = Resolve(lpFileName, error);
  if (!hostPath) return Fail(error);
  Found found = Look(*hostPath);
  if (!found.exists) return Fail(MissingError(*hostPath));
  if (found.folder) return Fail(ERROR_ACCESS_DENIED);  // a folder, or a link to one
  if (DWORD denied = MayRemove(*hostPath, found)) return Fail(denied);
  // The count must be taken before unlink for Removed to tell a last name from one of several.
  nlink_t links = Links(*hostPath);
  if (unlink(hostPath->c_str()) != 0) return Fail(ErrorOf(errno));
  Removed(found.id, links);
  return TRUE;
}

BOOL WINAPI RemoveDirectoryW(LPCWSTR lpPathName) {
  if (auto e = Enter("RemoveDirectoryW")) return Fail(*e);
  if (lpPathName == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  DWORD error = ERROR_SUCCESS;
  std::optional<std::string> hostPath = Resolve(lpPathName, error);
  if (!hostPath) return Fail(error);
  Found found = Look(*hostPath);
  if (!found.exists) return Fail(MissingError(*hostPath));
  // Accepts a folder, a link to a folder and a dangling link, which may have led to one. A file or
  // a link to a file is refused with ERROR_DIRECTORY.
  if (!found.folder && !(found.link && !found.linkLeads)) return Fail(ERROR_DIRECTORY);
  if (DWORD denied = MayRemove(*hostPath, found)) return Fail(denied);
  // A link goes itself; what it leads to stays as it is.
  if ((found.link ? unlink(hostPath->c_str()) : rmdir(hostPath->c_str())) != 0) return Fail(ErrorOf(errno));
  // No link count is needed, since a folder has one name. A folder that still holds something does
  // not get this far, as rmdir refuses it with ENOTEMPTY.
  ForgetDescriptor(found.id);
  return TRUE;
}

// Follows links at both ends and copies the contents alone. An existing target keeps its own owner
// and list, and a new one gets them from its folder, not from the source. All checks on an end
// come before that end is opened.
BOOL WINAPI CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists) {
  if (auto e = Enter("CopyFileW")) return Fail(*e);
  if (lpExistingFileName == nullptr || lpNewFileName == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  DWORD error = ERROR_SUCCESS;
  std::optional<std::string> from = Resolve(lpExistingFileName, error);
  if (!from) return Fail(error);
  std::optional<std::string> to = Resolve(lpNewFileName, error);
  if (!to) return Fail(error);
  Found source = Look(*from);
  if (!source.exists || (source.link && !source.linkLeads)) return Fail(MissingError(*from));
  if (source.folder) return Fail(ERROR_ACCESS_DENIED);
  ACCESS_MASK granted = 0;
  if (DWORD denied = CheckAccess(CallerToken(), source.target, ParentOf(*from, true), FILE_GENERIC_READ, granted)) {
    return Fail(denied);
  }
  if (DWORD shared = CheckShared(source.target, FILE_READ_DATA)) return Fail(shared);
  int in = open(from->c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fail(ErrorOf(errno));
  // Used as a guard: the pointer leads to the local variable, and the deleter closes the
  // descriptor on every return below.
  std::unique_ptr<int, void (*)(int*)> closeIn(&in, [](int* fd) { close(*fd); });

  Found target = Look(*to);
  int out = -1;
  if (target.exists) {
    if (bFailIfExists) return Fail(ERROR_FILE_EXISTS);
    // A dangling link is refused; otherwise the open below would have no file to write to.
    if (target.folder || (target.link && !target.linkLeads)) return Fail(ERROR_ACCESS_DENIED);
    if (DWORD denied = CheckAccess(CallerToken(), target.target, ParentOf(*to, true), FILE_GENERIC_WRITE, granted)) {
      return Fail(denied);
    }
    if (DWORD shared = CheckShared(target.target, FILE_WRITE_DATA)) return Fail(shared);
    // O_TRUNC empties the target as it opens, so the access and share checks have to be done by
    // now.
    out = open(to->c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  } else {
    auto parent = ParentOf(*to, false);
    if (!parent) return Fail(ERROR_PATH_NOT_FOUND);
    if (!MayAddTo(CallerToken(), *parent, false)) return Fail(ERROR_ACCESS_DENIED);
    security::Descriptor descriptor = NewObjectDescriptor(*parent, false, nullptr, "CopyFileW");
    // With O_EXCL and O_NOFOLLOW the copy goes into a file made by this very call. If the name has
    // appeared meanwhile, the open fails and nothing is overwritten.
    out = open(to->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out >= 0) {
      struct stat info;
      fstat(out, &info);
      StoreDescriptor({info.st_dev, info.st_ino}, descriptor);
    }
  }
  if (out < 0) return Fail(ErrorOf(errno));
  // Set up after the test for failure, so the guard has a valid descriptor to close.
  std::unique_ptr<int, void (*)(int*)> closeOut(&out, [](int* fd) { close(*fd); });
  char buffer[8192];
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(ErrorOf(errno));
    if (n == 0) break;
    // Each block is written out fully before the next is read, as write may take just a part of
    // it. At most 8192 bytes are held at a time.
    for (ssize_t written = 0; written < n;) {
      ssize_t w = write(out, buffer + written, static_cast<size_t>(n - written));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return Fail(ErrorOf(errno));
      written += w;
    }
  }
  return TRUE;
}

}  // extern "C"

namespace winsim::detail {

// CreateFileW of what is no device path (device_io.cpp hands it over).
HANDLE CreateFileSystemObjectW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                               LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                               DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
  // Must come first, because the next line makes a string from the pointer.
  if (lpFileName == nullptr) return FailHandle(ERROR_INVALID_PARAMETER);
  // The null device is answered without a host path, a lookup or an access check; WriteFile
  // recognises the object by its type.
  if (IsNullDeviceName(lpFileName)) return InsertObject(std::make_shared<NullDeviceObject>());
  return CreateFileCommon("CreateFileW", lpFileName, dwDesiredAccess, dwShareMode, lpSecurityAttributes,
                          dwCreationDisposition, dwFlagsAndAttributes, hTemplateFile);
}

// ReadFile of a folder or file handle (device_io.cpp hands it over).
BOOL ReadFileSystemObject(const std::shared_ptr<FileSystemObject>& object, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                          LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped) {
  if (auto e = Enter("ReadFile")) return Fail(*e);
  if (lpOverlapped != nullptr) {
    RecordFault("ReadFile with OVERLAPPED on a file, which winsim does not model");
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
  // A folder's descriptor is O_PATH and cannot be read, so it is refused before the rights are
  // looked at.
  if (object->folder) return Fail(ERROR_INVALID_FUNCTION);
  if (!(object->access & FILE_READ_DATA)) return Fail(ERROR_ACCESS_DENIED);
  if (lpBuffer == nullptr && nNumberOfBytesToRead != 0) return Fail(ERROR_INVALID_USER_BUFFER);
  ssize_t n;
  do {
    // One successful read is enough: fewer bytes than asked for is a valid result, and the caller
    // sees the count. Just an interrupted read is repeated.
    n = read(object->fd, lpBuffer, nNumberOfBytesToRead);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Fail(ErrorOf(errno));
  // At the end a synchronous read is TRUE with no bytes.
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = static_cast<DWORD>(n);
  return TRUE;
}

}  // namespace winsim::detail
