// Owners and access lists of folders and files by handle: what GetSecurityInfo reads
// and SetSecurityInfo sets, with the rights the handle was granted checked as Windows
// checks them, the owner limited to what the caller's token may name, and a folder's new
// inheritable entries passed on to what it holds. Also the test control's view of them.
#include <windows.h>
#include <aclapi.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "file_objects.h"
#include "internal.h"
#include "security_records.h"

namespace {

using namespace winsim::detail;
namespace security = winsim::security;

// The right to modify, as the root of the system drive gives it to every authenticated
// user for what is created in it.
const ACCESS_MASK kModify = FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE;
// None of these bits is in kChangingRights, so an entry with this mask does not make its holder
// one of the Writers.
const ACCESS_MASK kReadAndExecute = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
const BYTE kToAll = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
// Marks an entry as received from the folder above and still handed on to files and subfolders.
// ExplicitPart drops entries with this mark, so they can be made afresh.
const BYTE kInheritedByAll = INHERITED_ACE | kToAll;
// Rights that change an object or what it holds.
const ACCESS_MASK kChangingRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD |
                                    FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL |
                                    GENERIC_WRITE;

// Keeps, in their order, the entries set on the object itself. Both places that renew inheritance
// call this first; without it each renewal would add the inherited entries a second time.
std::vector<security::Ace> ExplicitPart(const std::vector<security::Ace>& dacl) {
  std::vector<security::Ace> entries;
  for (const security::Ace& ace : dacl) {
    if (!(ace.flags & INHERITED_ACE)) entries.push_back(ace);
  }
  return entries;
}

// An access list in Windows' layout.
std::vector<BYTE> AclBytes(const std::vector<security::Ace>& dacl) {
  // The SIDs are converted first because they vary in length and the total size must be known
  // before the buffer is made.
  std::vector<std::vector<BYTE>> sids;
  size_t size = sizeof(ACL);
  for (const security::Ace& ace : dacl) {
    sids.push_back(SidBytes(ace.sid));
    // The 8 bytes are a 4-byte ACE_HEADER and a 4-byte mask, with the SID right behind them. A SID
    // with one subauthority takes 12 bytes, so its entry takes 20 and a list of just that entry
    // 28.
    size += 8 + sids.back().size();
  }
  std::vector<BYTE> bytes(size);
  ACL header{ACL_REVISION, 0, static_cast<WORD>(size), static_cast<WORD>(dacl.size()), 0};
  std::memcpy(bytes.data(), &header, sizeof header);
  size_t offset = sizeof(ACL);
  for (size_t i = 0; i < dacl.size(); ++i) {
    ACE_HEADER aceHeader{dacl[i].type, dacl[i].flags, static_cast<WORD>(8 + sids[i].size())};
    std::memcpy(&bytes[offset], &aceHeader, sizeof aceHeader);
    std::memcpy(&bytes[offset + 4], &dacl[i].mask, sizeof(ACCESS_MASK));
    std::memcpy(&bytes[offset + 8], sids[i].data(), sids[i].size());
    // AceSize is also how a reader of the list gets from one entry to the next, so it must match
    // the bytes written here exactly.
    offset += aceHeader.AceSize;
  }
  return bytes;
}

// The self-relative form that GetSecurityInfo hands out.
struct RelativeDescriptor {
  BYTE Revision;
  BYTE Sbz1;
  SECURITY_DESCRIPTOR_CONTROL Control;
  // This and the three fields below are byte offsets from the start of the block, not pointers; 0
  // means that the part is absent.
  DWORD Owner;
  DWORD Group;
  DWORD Sacl;
  DWORD Dacl;
};

// Returns null after recording a fault when the handle is of another kind or not open. Both
// callers turn that into ERROR_INVALID_HANDLE.
std::shared_ptr<FileSystemObject> ObjectOf(const char* api, HANDLE handle) {
  auto object = Lookup<FileSystemObject>(handle);
  if (!object) RecordFault(std::string(api) + " on a handle that is not an open folder or file");
  return object;
}

// What a folder's entries now pass on reaches everything below it whose list is not
// protected: each such object's inherited entries are made again from its folder's.
// Links are not followed.
void PassOn(int folderFd, const security::Descriptor& folder) {
  // A folder's handle holds an O_PATH descriptor, which cannot be listed. Opening "." through it
  // gives a readable one for the same folder, even if the folder was renamed meanwhile.
  int listing = openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* dir = fdopendir(listing);
  if (dir == nullptr) {
    // fdopendir takes over the descriptor only when it succeeds, so here it must still be closed
    // by hand. On success closedir does it.
    close(listing);
    return;
  }
  while (dirent* entry = readdir(dir)) {
    // Following ".." would lead the recursion up and out of the folder, and "." would make it
    // endless.
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    struct stat info;
    if (fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const ObjectId id{info.st_dev, info.st_ino};
    security::Descriptor child = DescriptorOf(id);
    // A protected child keeps its list, and the walk does not go below it either, since nothing it
    // passes on has changed.
    if (child.protectedDacl) continue;
    const bool childIsFolder = S_ISDIR(info.st_mode);
    // Explicit entries stay in front and the renewed inherited ones follow, which is the order
    // Windows expects, with an object's own entries ahead of its folder's.
    child.dacl = ExplicitPart(child.dacl);
    std::vector<security::Ace> inherited = InheritedEntries(folder, childIsFolder, child.owner);
    child.dacl.insert(child.dacl.end(), inherited.begin(), inherited.end());
    StoreDescriptor(id, child);
    if (childIsFolder) {
      // O_PATH is enough because the nested call opens "." itself. O_NOFOLLOW makes the open fail
      // if a link has taken the folder's place since fstatat.
      int childFd = openat(dirfd(dir), entry->d_name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (childFd >= 0) {
        // The child's renewed descriptor goes down, not the one from the top, so each level
        // inherits from its direct folder.
        PassOn(childFd, child);
        close(childFd);
      }
    }
  }
  closedir(dir);
}

}  // namespace

namespace winsim::security {

// The process user owns the object and each entry is marked as inherited, so the first renewal by
// PassOn or SetSecurityInfo replaces the whole list with what the folder passes on.
Descriptor DefaultDescriptor() {
  return {detail::ProcessUser(),
          false,
          {{kSystem, FILE_ALL_ACCESS, kInheritedByAll},
           {kAdministrators, FILE_ALL_ACCESS, kInheritedByAll},
           {kUsers, kReadAndExecute, kInheritedByAll},
           {kAuthenticatedUsers, kModify, kInheritedByAll}}};
}

// No entry is marked as inherited, as a root has no folder above it. Authenticated users have two
// entries: the inherit-only one gives modify to what is created below, while on the root itself
// they may just add subfolders.
Descriptor DriveRootDescriptor() {
  return {kSystem,
          false,
          {{kSystem, FILE_ALL_ACCESS, kToAll},
           {kAdministrators, FILE_ALL_ACCESS, kToAll},
           {kUsers, kReadAndExecute, kToAll},
           {kAuthenticatedUsers, kModify, static_cast<BYTE>(kToAll | INHERIT_ONLY_ACE)},
           {kAuthenticatedUsers, FILE_ADD_SUBDIRECTORY, 0}}};
}

// The list is protected, so PassOn from the drive root leaves it alone. The first entry passes to
// subfolders but not to files, as it lacks OBJECT_INHERIT_ACE, and the creator's entry has no
// effect on the folder itself.
Descriptor ProgramFilesDescriptor() {
  return {kTrustedInstaller,
          true,
          {{kTrustedInstaller, FILE_ALL_ACCESS, CONTAINER_INHERIT_ACE},
           {kSystem, FILE_ALL_ACCESS, kToAll},
           {kAdministrators, FILE_ALL_ACCESS, kToAll},
           {kUsers, kReadAndExecute, kToAll},
           {kCreatorOwner, GENERIC_ALL, static_cast<BYTE>(kToAll | INHERIT_ONLY_ACE)}}};
}

// Replaces the whole record of this one object. Unlike SetSecurityInfo it checks no rights and
// passes nothing on to what the folder holds.
void SetDescriptor(const std::string& hostPath, const Descriptor& descriptor) {
  auto id = detail::IdentityOfPath(hostPath);
  if (!id) {
    detail::RecordFault("SetDescriptor of a path that names nothing: " + hostPath);
    return;
  }
  detail::StoreDescriptor(*id, descriptor);
}

// For a path that names nothing this records a fault and returns a descriptor with an empty owner
// and list, so a caller cannot tell it from a real one by the return value alone.
Descriptor DescriptorOf(const std::string& hostPath) {
  auto id = detail::IdentityOfPath(hostPath);
  if (!id) {
    detail::RecordFault("DescriptorOf a path that names nothing: " + hostPath);
    return {};
  }
  return detail::DescriptorOf(*id);
}

// Collects the owner, who may rewrite the list on Windows whatever it says, and every SID with an
// allowing entry that applies to the object itself. Denying entries are not subtracted. For
// DriveRootDescriptor the result is kSystem, kAdministrators and kAuthenticatedUsers; the last
// comes from FILE_ADD_SUBDIRECTORY, which is the same bit as FILE_APPEND_DATA.
std::vector<std::string> Writers(const std::string& hostPath) {
  Descriptor descriptor = DescriptorOf(hostPath);
  std::vector<std::string> writers = {descriptor.owner};
  for (const Ace& ace : descriptor.dacl) {
    if (ace.type == ACCESS_ALLOWED_ACE_TYPE && !(ace.flags & INHERIT_ONLY_ACE) && (ace.mask & kChangingRights)) {
      writers.push_back(ace.sid);
    }
  }
  // unique removes just neighbouring duplicates, so the list has to be sorted first.
  std::sort(writers.begin(), writers.end());
  writers.erase(std::unique(writers.begin(), writers.end()), writers.end());
  return writers;
}

bool Grants(const std::string& hostPath, const Token& token, ACCESS_MASK rights) {
  // Generic rights are turned into file rights before the comparison. All of them must be granted;
  // a part is not enough.
  const ACCESS_MASK wanted = detail::MapGenericFileRights(rights);
  return detail::GrantedRights(token, DescriptorOf(hostPath), wanted) == wanted;
}

}  // namespace winsim::security

extern "C" {

// Builds one LocalAlloc block with a header, then the owner's SID, then the access list, as far as
// they were asked for. The returned pointers lead into that block, so the caller frees the
// descriptor and nothing else. Errors are the return value.
DWORD WINAPI GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE ObjectType, SECURITY_INFORMATION SecurityInfo,
                             PSID* ppsidOwner, PSID* ppsidGroup, PACL* ppDacl, PACL* ppSacl,
                             PSECURITY_DESCRIPTOR* ppSecurityDescriptor) {
  if (auto e = Enter("GetSecurityInfo")) return *e;
  if (ObjectType != SE_FILE_OBJECT || ppSecurityDescriptor == nullptr) return ERROR_INVALID_PARAMETER;
  if (SecurityInfo & (GROUP_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION)) {
    RecordFault("GetSecurityInfo of a group or audit list, which winsim does not model");
    return ERROR_INVALID_PARAMETER;
  }
  auto object = ObjectOf("GetSecurityInfo", handle);
  if (!object) return ERROR_INVALID_HANDLE;
  // What counts is the access granted when the handle was opened, not what the caller's token
  // would get now.
  if (!(object->access & READ_CONTROL)) return ERROR_ACCESS_DENIED;
  security::Descriptor descriptor = DescriptorOf(object->id);

  std::vector<BYTE> owner =
      SecurityInfo & OWNER_SECURITY_INFORMATION ? SidBytes(descriptor.owner) : std::vector<BYTE>();
  std::vector<BYTE> dacl = SecurityInfo & DACL_SECURITY_INFORMATION ? AclBytes(descriptor.dacl) : std::vector<BYTE>();
  // The header takes 20 bytes. With an owner SID of 12 bytes, Owner becomes 20 and Dacl 32; with
  // the list alone, Dacl is 20.
  RelativeDescriptor header{SECURITY_DESCRIPTOR_REVISION, 0, SE_SELF_RELATIVE, 0, 0, 0, 0};
  DWORD offset = sizeof header;
  if (!owner.empty()) {
    header.Owner = offset;
    offset += static_cast<DWORD>(owner.size());
  }
  // Tested by the request and not by the content: an object with no entries still yields an 8-byte
  // ACL. An empty list denies everyone, while a missing one would mean full access.
  if (SecurityInfo & DACL_SECURITY_INFORMATION) {
    header.Control |= SE_DACL_PRESENT | (descriptor.protectedDacl ? SE_DACL_PROTECTED : 0);
    header.Dacl = offset;
    offset += static_cast<DWORD>(dacl.size());
  }
  auto* block = static_cast<BYTE*>(LocalAlloc(LPTR, offset));
  if (block == nullptr) return GetLastError();
  std::memcpy(block, &header, sizeof header);
  if (header.Owner) std::memcpy(block + header.Owner, owner.data(), owner.size());
  if (header.Dacl) std::memcpy(block + header.Dacl, dacl.data(), dacl.size());
  if (ppsidOwner) *ppsidOwner = header.Owner ? block + header.Owner : nullptr;
  if (ppsidGroup) *ppsidGroup = nullptr;
  if (ppDacl) *ppDacl = header.Dacl ? reinterpret_cast<PACL>(block + header.Dacl) : nullptr;
  if (ppSacl) *ppSacl = nullptr;
  *ppSecurityDescriptor = block;
  return ERROR_SUCCESS;
}

// Changes a copy of the record and stores it at the end, so any refusal on the way leaves the
// object's owner and list untouched.
DWORD WINAPI SetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE ObjectType, SECURITY_INFORMATION SecurityInfo,
                             PSID psidOwner, PSID, PACL pDacl, PACL) {
  if (auto e = Enter("SetSecurityInfo")) return *e;
  if (ObjectType != SE_FILE_OBJECT) return ERROR_INVALID_PARAMETER;
  if (SecurityInfo & (GROUP_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION)) {
    RecordFault("SetSecurityInfo of a group or audit list, which winsim does not model");
    return ERROR_INVALID_PARAMETER;
  }
  auto object = ObjectOf("SetSecurityInfo", handle);
  if (!object) return ERROR_INVALID_HANDLE;
  bool setOwner = SecurityInfo & OWNER_SECURITY_INFORMATION;
  bool setDacl = SecurityInfo & DACL_SECURITY_INFORMATION;
  // Each requested part needs its own right on the handle, and both are checked before either is
  // changed.
  if ((setOwner && !(object->access & WRITE_OWNER)) || (setDacl && !(object->access & WRITE_DAC))) {
    return ERROR_ACCESS_DENIED;
  }
  security::Descriptor descriptor = DescriptorOf(object->id);
  if (setOwner) {
    std::string owner = SidText(psidOwner);
    if (owner.empty()) return ERROR_INVALID_SID;
    // Only the caller's user or a group that it may name as owner (Administrators for an
    // administrator) can become the owner.
    const security::Token token = CallerToken();
    if (std::find(token.owners.begin(), token.owners.end(), owner) == token.owners.end()) return ERROR_INVALID_OWNER;
    descriptor.owner = owner;
  }
  if (setDacl) {
    if (pDacl == nullptr) {
      RecordFault("SetSecurityInfo with a null access list (full control for everyone)");
      return ERROR_INVALID_PARAMETER;
    }
    auto given = AclEntries(pDacl);
    if (!given) return ERROR_INVALID_ACL;
    // With neither flag the earlier protection stays. With both, the second line wins and the list
    // is unprotected.
    if (SecurityInfo & PROTECTED_DACL_SECURITY_INFORMATION) descriptor.protectedDacl = true;
    if (SecurityInfo & UNPROTECTED_DACL_SECURITY_INFORMATION) descriptor.protectedDacl = false;
    // A caller that reads a list, adds an entry and sets it again hands back the inherited entries
    // too. They are dropped here and made anew below.
    descriptor.dacl = ExplicitPart(*given);
    // What the object inherits is made again from its folder, unless its list is
    // protected now.
    if (!descriptor.protectedDacl) {
      char linkPath[64];
      std::snprintf(linkPath, sizeof linkPath, "/proc/self/fd/%d", object->fd);
      char target[4096];
      // The handle keeps no path, so the kernel is asked for the object's present one, which
      // follows renames. readlink adds no terminating zero, hence the explicit length.
      ssize_t length = readlink(linkPath, target, sizeof target - 1);
      std::optional<ObjectId> parent;
      if (length > 0) parent = ParentOf(std::string(target, static_cast<size_t>(length)), false);
      // If the folder cannot be found, the list holds the explicit entries alone.
      if (parent) {
        std::vector<security::Ace> inherited =
            InheritedEntries(DescriptorOf(*parent), object->folder, descriptor.owner);
        descriptor.dacl.insert(descriptor.dacl.end(), inherited.begin(), inherited.end());
      }
    }
  }
  StoreDescriptor(object->id, descriptor);
  // A change of owner alone is not passed on. A link is left out because its descriptor stands for
  // the link itself, not for a folder that can be listed.
  if (setDacl && object->folder && !object->reparsePoint) PassOn(object->fd, descriptor);
  return ERROR_SUCCESS;
}

}  // extern "C"
