// Owners and access lists of folders and files, kept per object: what CreateDirectoryA
// was given, what SetSecurityInfo sets, and what GetSecurityInfo reads back through a
// handle, with the rights the handle was opened with checked as Windows checks them.
#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "file_objects.h"
#include "internal.h"
#include "security_records.h"

namespace {

using namespace winsim::detail;
namespace security = winsim::security;

// The right to modify, as the root of the system drive gives it to every authenticated
// user for what is created in it.
const ACCESS_MASK kModify = FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE;
// INHERITED_ACE marks an entry as coming from the parent, which is what InheritedPart selects by;
// the other two flags pass it on to files and folders below.
const BYTE kInheritedByAll = INHERITED_ACE | OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
// Rights that change an object or what it holds.
const ACCESS_MASK kChangingRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD |
                                    FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL |
                                    0x40000000u /* GENERIC_WRITE */;

// Descriptors are stored by device and inode, so a path and a handle that lead to the same object
// reach the same record. Records come from directory creation, SetDescriptor and SetSecurityInfo;
// an object without one reads as the default. A change is made on a copy from Current and written
// back whole by Store.
struct SecurityModel {
  std::mutex lock;
  std::map<ObjectId, security::Descriptor> descriptors;
};

SecurityModel& Model() {
  static SecurityModel model;
  return model;
}

void ResetModel() {
  std::lock_guard<std::mutex> guard(Model().lock);
  Model().descriptors.clear();
}
WINSIM_ON_RESET(ResetModel);

// Returns a copy, so callers can edit it without the lock. Falling back to the default stores
// nothing.
security::Descriptor Current(const ObjectId& id) {
  std::lock_guard<std::mutex> guard(Model().lock);
  auto found = Model().descriptors.find(id);
  return found != Model().descriptors.end() ? found->second : security::DefaultDescriptor();
}

void Store(const ObjectId& id, security::Descriptor descriptor) {
  std::lock_guard<std::mutex> guard(Model().lock);
  Model().descriptors[id] = std::move(descriptor);
}

std::vector<security::Ace> InheritedPart(const std::vector<security::Ace>& dacl) {
  std::vector<security::Ace> inherited;
  for (const security::Ace& ace : dacl) {
    if (ace.flags & INHERITED_ACE) inherited.push_back(ace);
  }
  return inherited;
}

// An access list in Windows' layout.
std::vector<BYTE> AclBytes(const std::vector<security::Ace>& dacl) {
  // The SIDs are converted first, because their lengths decide the total size that the ACL header
  // has to state.
  std::vector<std::vector<BYTE>> sids;
  size_t size = sizeof(ACL);
  for (const security::Ace& ace : dacl) {
    sids.push_back(SidBytes(ace.sid));
    // An entry is a 4-byte header, a 4-byte mask and the SID. A SID with one sub-authority has 12
    // bytes, so its entry takes 20.
    size += 8 + sids.back().size();
  }
  std::vector<BYTE> bytes(size);
  ACL header{ACL_REVISION, 0, static_cast<WORD>(size), static_cast<WORD>(dacl.size()), 0};
  std::memcpy(bytes.data(), &header, sizeof header);
  size_t offset = sizeof(ACL);
  for (size_t i = 0; i < dacl.size(); ++i) {
    ACE_HEADER aceHeader{ACCESS_ALLOWED_ACE_TYPE, dacl[i].flags, static_cast<WORD>(8 + sids[i].size())};
    std::memcpy(&bytes[offset], &aceHeader, sizeof aceHeader);
    std::memcpy(&bytes[offset + 4], &dacl[i].mask, sizeof(ACCESS_MASK));
    std::memcpy(&bytes[offset + 8], sids[i].data(), sids[i].size());
    // AceSize covers the whole entry, so the next header lands right behind this SID: a first
    // entry of 20 bytes moves the offset from 8, the size of the ACL header, to 28.
    offset += aceHeader.AceSize;
  }
  return bytes;
}

// The self-relative form that GetSecurityInfo hands out.
struct RelativeDescriptor {
  BYTE Revision;
  BYTE Sbz1;
  SECURITY_DESCRIPTOR_CONTROL Control;
  // This field and the three below are byte offsets from the start of the descriptor, with 0 for a
  // part that is absent.
  DWORD Owner;
  DWORD Group;
  DWORD Sacl;
  DWORD Dacl;
};

// Names the calling API in the fault and returns null, which the callers turn into
// ERROR_INVALID_HANDLE. The shared pointer keeps the object and its host descriptor alive for the
// rest of the call, even if another thread closes the handle.
std::shared_ptr<FileSystemObject> ObjectOf(const char* api, HANDLE handle) {
  auto object = Lookup<FileSystemObject>(handle);
  if (!object) RecordFault(std::string(api) + " on a handle that is not an open folder or file");
  return object;
}

}  // namespace

namespace winsim::security {

// The list is not protected and its entries are flagged as inherited, so a later SetSecurityInfo
// that leaves the list unprotected keeps these four behind its own entries.
Descriptor DefaultDescriptor() {
  return {ProcessUser(),
          false,
          {{kSystem, FILE_ALL_ACCESS, kInheritedByAll},
           {kAdministrators, FILE_ALL_ACCESS, kInheritedByAll},
           {kUsers, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, kInheritedByAll},
           {kAuthenticatedUsers, kModify, kInheritedByAll}}};
}

void SetDescriptor(const std::string& hostPath, const Descriptor& descriptor) {
  auto id = IdentityOfPath(hostPath);
  if (!id) {
    RecordFault("SetDescriptor of a path that names nothing: " + hostPath);
    return;
  }
  Store(*id, descriptor);
}

Descriptor DescriptorOf(const std::string& hostPath) {
  auto id = IdentityOfPath(hostPath);
  if (!id) {
    RecordFault("DescriptorOf a path that names nothing: " + hostPath);
    return {};
  }
  return Current(*id);
}

std::vector<std::string> Writers(const std::string& hostPath) {
  Descriptor descriptor = DescriptorOf(hostPath);
  // The owner counts without an entry of its own, since Windows lets an owner rewrite the access
  // list.
  std::vector<std::string> writers = {descriptor.owner};
  for (const Ace& ace : descriptor.dacl) {
    // An inherit-only entry applies to children and not to this object. One changing right is
    // enough: of the default entries, the one for kUsers only reads and executes and is left out,
    // while the one for kAuthenticatedUsers is kept for its write rights and DELETE.
    if (!(ace.flags & INHERIT_ONLY_ACE) && (ace.mask & kChangingRights)) writers.push_back(ace.sid);
  }
  std::sort(writers.begin(), writers.end());
  // unique drops equal neighbours only, so it needs the sort before it.
  writers.erase(std::unique(writers.begin(), writers.end()), writers.end());
  return writers;
}

}  // namespace winsim::security

namespace winsim::detail {

void RecordNewObject(const ObjectId& id, LPSECURITY_ATTRIBUTES attributes) {
  // Starting from the default means that whatever the caller leaves out, owner or list, keeps its
  // default value.
  security::Descriptor descriptor = security::DefaultDescriptor();
  if (attributes != nullptr && attributes->lpSecurityDescriptor != nullptr) {
    auto given = ReadAbsoluteDescriptor(attributes->lpSecurityDescriptor);
    if (!given) {
      RecordFault("CreateDirectoryA with a security descriptor that is not valid");
    } else {
      if (!given->owner.empty()) descriptor.owner = given->owner;
      if (given->daclPresent) {
        // Taken before the list is overwritten. The given entries go first and the inherited ones
        // behind them, as Windows orders them: two given entries and the four defaults make six,
        // or just the two when the given list is protected.
        std::vector<security::Ace> inherited = InheritedPart(descriptor.dacl);
        descriptor.dacl = given->dacl;
        if (!given->protectedDacl) descriptor.dacl.insert(descriptor.dacl.end(), inherited.begin(), inherited.end());
        descriptor.protectedDacl = given->protectedDacl;
      }
    }
  }
  Store(id, descriptor);
}

}  // namespace winsim::detail

extern "C" {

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
  // The right must have been part of the access asked for when the handle was opened; the
  // descriptor's own entries are not consulted here.
  if (!(object->access & READ_CONTROL)) return ERROR_ACCESS_DENIED;
  auto id = IdentityOfHandle(*object);
  if (!id) return ERROR_GEN_FAILURE;
  security::Descriptor descriptor = Current(*id);

  std::vector<BYTE> owner =
      SecurityInfo & OWNER_SECURITY_INFORMATION ? SidBytes(descriptor.owner) : std::vector<BYTE>();
  std::vector<BYTE> dacl = SecurityInfo & DACL_SECURITY_INFORMATION ? AclBytes(descriptor.dacl) : std::vector<BYTE>();
  RelativeDescriptor header{SECURITY_DESCRIPTOR_REVISION, 0, SE_SELF_RELATIVE, 0, 0, 0, 0};
  // The parts follow the 20-byte header without gaps. A 12-byte owner SID sits at 20 and the list
  // at 32; when only the list is asked for, it moves up to 20 and Owner stays 0.
  DWORD offset = sizeof header;
  if (!owner.empty()) {
    header.Owner = offset;
    offset += static_cast<DWORD>(owner.size());
  }
  if (SecurityInfo & DACL_SECURITY_INFORMATION) {
    header.Control |= SE_DACL_PRESENT | (descriptor.protectedDacl ? SE_DACL_PROTECTED : 0);
    header.Dacl = offset;
    offset += static_cast<DWORD>(dacl.size());
  }
  // One block holds the header and both parts, so the caller frees everything with a single
  // LocalFree of the descriptor. The owner and list pointers handed out below point into it and
  // must not be used or freed after that.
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
  // Both rights are checked before anything changes, so a call that sets owner and list together
  // is refused whole when one right is missing.
  if ((setOwner && !(object->access & WRITE_OWNER)) || (setDacl && !(object->access & WRITE_DAC))) {
    return ERROR_ACCESS_DENIED;
  }
  auto id = IdentityOfHandle(*object);
  if (!id) return ERROR_GEN_FAILURE;
  security::Descriptor descriptor = Current(*id);
  if (setOwner) {
    std::string owner = SidText(psidOwner);
    if (owner.empty()) return ERROR_INVALID_SID;
    descriptor.owner = owner;
  }
  if (setDacl) {
    if (pDacl == nullptr) {
      RecordFault("SetSecurityInfo with a null access list (full control for everyone)");
      return ERROR_INVALID_PARAMETER;
    }
    auto given = AclEntries(pDacl);
    if (!given) return ERROR_INVALID_ACL;
    // The flag has to be settled before the list, because it decides below whether inherited
    // entries stay. With neither bit given, the stored flag holds.
    if (SecurityInfo & PROTECTED_DACL_SECURITY_INFORMATION) descriptor.protectedDacl = true;
    if (SecurityInfo & UNPROTECTED_DACL_SECURITY_INFORMATION) descriptor.protectedDacl = false;
    // What the object inherited stays unless its list is protected now.
    std::vector<security::Ace> inherited =
        descriptor.protectedDacl ? std::vector<security::Ace>() : InheritedPart(descriptor.dacl);
    descriptor.dacl = *given;
    descriptor.dacl.insert(descriptor.dacl.end(), inherited.begin(), inherited.end());
  }
  // Stored last, so each error return above leaves the record as it was, even when the owner in
  // the copy was already replaced.
  Store(*id, descriptor);
  return ERROR_SUCCESS;
}

}  // extern "C"
