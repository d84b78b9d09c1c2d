// The model behind the file calls: Windows paths on mapped drives, the descriptor of
// each object, the access check against a token, and the share modes of open handles.
#include <windows.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "file_objects.h"
#include "internal.h"
#include "security_records.h"
#include "winsim/control_files.h"

namespace winsim::detail {
namespace {

namespace security = winsim::security;

// Rights whose handles take part in share modes; handles that hold none of them (only
// attributes, the descriptor, SYNCHRONIZE) neither block nor are blocked.
const ACCESS_MASK kSharedRights = FILE_READ_DATA | FILE_EXECUTE | FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE;

// State shared by all file calls, guarded by lock. descriptors holds only what was stored
// explicitly; DescriptorOf works out the rest. open has one entry per counted handle and does not
// own the objects, so CloseShared has to remove an entry before its object is destroyed.
struct Model {
  std::mutex lock;
  std::map<ObjectId, security::Descriptor> descriptors;
  std::map<wchar_t, std::string> drives;  // upper-case letter -> host root with its "/"
  std::multimap<ObjectId, const FileSystemObject*> open;
};

// Built on first use, so it is ready even when called while other static objects are being
// initialised.
Model& TheModel() {
  static Model model;
  return model;
}

// Also drops the drive mappings, so drive paths fail with ERROR_PATH_NOT_FOUND until MapDrive is
// called again.
void ResetModel() {
  Model& m = TheModel();
  std::lock_guard<std::mutex> guard(m.lock);
  m.descriptors.clear();
  m.drives.clear();
  m.open.clear();
}
WINSIM_ON_RESET(ResetModel);

// Windows compares names in upper case; here the letters of ASCII and Latin-1.
wchar_t FoldCase(wchar_t c) {
  if (c >= L'a' && c <= L'z') return static_cast<wchar_t>(c - 0x20);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<wchar_t>(c - 0x20);
  return c;
}

bool SameName(const std::wstring& a, const std::wstring& b) {
  // Folding maps one character to one character, so names of different length can't be equal.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// A colon is refused too: the drive's own colon has been passed before names are checked.
// Separators needn't be listed, because the path has already been split at them.
bool IsInvalidNameCharacter(wchar_t c) {
  return c < 0x20 || c == L'<' || c == L'>' || c == L':' || c == L'"' || c == L'|' || c == L'?' || c == L'*';
}

// The name of `step` in the host folder: as it is spelled there when one matches it
// ignoring case, else as given.
std::string HostStep(const std::string& folder, const std::wstring& step) {
  // Plain concatenation, so folder must end in "/".
  std::string exact = folder + ToUtf8(step);
  struct stat info;
  // An exact spelling wins before any search, which matters when the host folder holds both
  // "Readme" and "README".
  if (lstat(exact.c_str(), &info) == 0) return ToUtf8(step);
  DIR* dir = opendir(folder.c_str());
  // A folder that can't be listed leaves the name as given, so it is the later host call on the
  // path that fails.
  if (dir == nullptr) return ToUtf8(step);
  std::string found = ToUtf8(step);
  while (dirent* entry = readdir(dir)) {
    if (SameName(FromUtf8(entry->d_name), step)) {
      found = entry->d_name;
      break;
    }
  }
  closedir(dir);
  return found;
}

// Expects the caller to hold the model's lock. Roots are compared by device and inode, so a root
// is recognised whichever host path leads to it. On a match the caller's root is filled and its
// address returned; otherwise the result is null.
const security::Descriptor* DriveRootRecord(Model& m, const ObjectId& id, security::Descriptor& root) {
  for (const auto& [letter, hostRoot] : m.drives) {
    struct stat info;
    if (stat(hostRoot.c_str(), &info) == 0 && ObjectId{info.st_dev, info.st_ino} == id) {
      root = security::DriveRootDescriptor();
      return &root;
    }
  }
  return nullptr;
}

bool Contains(const std::vector<std::string>& sids, const std::string& sid) {
  return std::find(sids.begin(), sids.end(), sid) != sids.end();
}

// A SID concerns the token when it is its user or one of its groups.
bool Applies(const security::Token& token, const std::string& sid) {
  return sid == token.user || Contains(token.groups, sid);
}

}  // namespace

// ---- Paths

void MapDrive(wchar_t letter, const std::string& hostRoot) {
  Model& m = TheModel();
  std::lock_guard<std::mutex> guard(m.lock);
  std::string root = hostRoot;
  // HostPathOf appends the first step straight to the root, so the "/" has to be there: "/data/c"
  // is kept as "/data/c/".
  if (root.empty() || root.back() != '/') root += '/';
  // Mapping a letter again, in either case, replaces its earlier root.
  m.drives[FoldCase(letter)] = root;
}

// Splits a drive path into steps, normalises them, then spells each as the host does. With C: on
// "/data/c/", "c:/Logs//.\old\..\a.txt." leaves the steps "Logs" and "a.txt" and gives
// "/data/c/Logs/a.txt". The result need not exist; error is written only when nullopt is returned.
std::optional<std::string> HostPathOf(const std::wstring& name, DWORD& error) {
  std::wstring path = name;
  bool literal = false;  // "\\?\" turns off the changes Windows makes to a path
  if (path.compare(0, 4, L"\\\\?\\") == 0) {
    path = path.substr(4);
    literal = true;
  }
  const bool drivePath = path.size() >= 2 && path[1] == L':' &&
                         ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
  if (!drivePath) {
    // Names without a drive that start with two backslashes are refused; other names without a
    // drive, relative ones included, pass through as host paths.
    if (literal || name.compare(0, 2, L"\\\\") == 0) {
      error = ERROR_PATH_NOT_FOUND;  // a device or a network path: none of them is a file here
      return std::nullopt;
    }
    return ToUtf8(name);  // a host path, as it stands
  }
  std::string host;
  {
    Model& m = TheModel();
    // Held only while the root is copied, so the directory searches in HostStep run without the
    // lock.
    std::lock_guard<std::mutex> guard(m.lock);
    auto drive = m.drives.find(FoldCase(path[0]));
    if (drive == m.drives.end()) {
      error = ERROR_PATH_NOT_FOUND;
      return std::nullopt;
    }
    host = drive->second;
  }
  // A bare "C:" passes this test, yields no steps and so means the drive's root.
  if (path.size() > 2 && !IsSeparator(path[2])) {
    error = ERROR_PATH_NOT_FOUND;  // relative to the drive's current folder, which no program here has
    return std::nullopt;
  }
  // The steps, with what Windows does to them: runs of separators are one, "." goes,
  // ".." takes the step before it away, a step's single trailing dot goes, and the last
  // step loses its trailing dots and blanks unless the path ends in a separator.
  std::vector<std::wstring> steps;
  const bool endsInSeparator = !path.empty() && IsSeparator(path.back());
  // Skips the letter, the colon and the first separator.
  size_t start = 3;
  // start may equal the size, as for "C:\", where substr gives an empty step. After the final step
  // start is size + 1, which ends the loop.
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    std::wstring step = path.substr(start, end - start);
    start = end + 1;
    if (step.empty()) continue;
    if (!literal && step == L".") continue;
    if (!literal && step == L"..") {
      // At the root there is nothing to take away, so "C:\..\a" is the same as "C:\a".
      if (!steps.empty()) steps.pop_back();
      continue;
    }
    if (!literal) {
      // start has moved past the end only when this step ran to the end of the path.
      const bool last = start > path.size();
      if (last && !endsInSeparator) {
        while (!step.empty() && (step.back() == L'.' || step.back() == L' ')) step.pop_back();
      } else if (step.size() >= 2 && step.back() == L'.' && step[step.size() - 2] != L'.') {
        // "dir.\x" becomes "dir\x", while "dir..\x" keeps both dots.
        step.pop_back();
      }
      // A last step made only of dots and blanks, such as "...", is trimmed to nothing and
      // dropped.
      if (step.empty()) continue;
    }
    // Checked after trimming, and only for steps that are kept at this point.
    for (wchar_t c : step) {
      if (IsInvalidNameCharacter(c)) {
        error = ERROR_INVALID_NAME;
        return std::nullopt;
      }
    }
    steps.push_back(step);
  }
  for (size_t i = 0; i < steps.size(); ++i) {
    // Each step is looked up in the folder spelled so far, so the steps must be resolved from left
    // to right.
    host += HostStep(host, steps[i]);
    if (i + 1 < steps.size()) host += '/';
  }
  if (host.size() > 1 && host.back() == '/' && !steps.empty()) host.pop_back();
  return host;
}

std::optional<ObjectId> IdentityOfPath(const std::string& hostPath) {
  struct stat info;
  if (lstat(hostPath.c_str(), &info) != 0) return std::nullopt;
  return ObjectId{info.st_dev, info.st_ino};
}

// Asks the open descriptor, so the answer holds even after the path has been renamed or reused.
std::optional<ObjectId> IdentityOfHandle(const FileSystemObject& object) {
  struct stat info;
  if (fstat(object.fd, &info) != 0) return std::nullopt;
  return ObjectId{info.st_dev, info.st_ino};
}

// Cuts off the last step: "/a/b" gives "/a", "/b" gives "/", and a bare "b" gives the current
// folder.
std::optional<ObjectId> ParentOf(const std::string& hostPath, bool followLink) {
  std::string path = hostPath;
  struct stat info;
  if (followLink && lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    char* resolved = realpath(path.c_str(), nullptr);
    // A link whose target doesn't exist has no resolved path, hence no parent.
    if (resolved == nullptr) return std::nullopt;
    path = resolved;
    // realpath allocated this buffer; path already holds its own copy.
    std::free(resolved);
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (stat(folder.c_str(), &info) != 0) return std::nullopt;
  return ObjectId{info.st_dev, info.st_ino};
}

// Failures are reported through SetLastError; on success the last error is left untouched.
DWORD FileAttributesOf(const std::wstring& name) {
  DWORD error = ERROR_SUCCESS;
  std::optional<std::string> hostPath = HostPathOf(name, error);
  if (!hostPath) {
    SetLastError(error);
    return INVALID_FILE_ATTRIBUTES;
  }
  struct stat info;
  if (lstat(hostPath->c_str(), &info) != 0) {
    // ENOTDIR means that a step before the last is not a folder, so the path is wrong rather than
    // the file missing.
    SetLastError(errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  if (S_ISLNK(info.st_mode)) {
    struct stat target;
    // stat follows the link; a broken link fails here and counts as no folder.
    bool folder = stat(hostPath->c_str(), &target) == 0 && S_ISDIR(target.st_mode);
    return FILE_ATTRIBUTE_REPARSE_POINT | (folder ? FILE_ATTRIBUTE_DIRECTORY : 0);
  }
  return S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
}

// ---- Security records

security::Descriptor DescriptorOf(const ObjectId& id) {
  Model& m = TheModel();
  std::lock_guard<std::mutex> guard(m.lock);
  // A stored record comes first, then the built-in one for a drive root, then the default. So a
  // descriptor stored for a root overrides the built-in one. The caller gets a copy and needs no
  // lock to use it.
  auto found = m.descriptors.find(id);
  if (found != m.descriptors.end()) return found->second;
  security::Descriptor root;
  if (DriveRootRecord(m, id, root)) return root;
  return security::DefaultDescriptor();
}

void StoreDescriptor(const ObjectId& id, security::Descriptor descriptor) {
  Model& m = TheModel();
  std::lock_guard<std::mutex> guard(m.lock);
  // Replaces the whole earlier record; nothing is merged.
  m.descriptors[id] = std::move(descriptor);
}

void ForgetDescriptor(const ObjectId& id) {
  Model& m = TheModel();
  std::lock_guard<std::mutex> guard(m.lock);
  // Does nothing for an object without a stored record; from then on DescriptorOf falls back to
  // the built-in descriptors.
  m.descriptors.erase(id);
}

// Goes through the parent's entries in order and keeps that order, which GrantedRights depends on.
// An entry can yield none, one or, for CREATOR OWNER on a folder, two entries. creator is the SID
// that takes the place of CREATOR OWNER.
std::vector<security::Ace> InheritedEntries(const security::Descriptor& parent, bool childIsFolder,
                                            const std::string& creator) {
  std::vector<security::Ace> inherited;
  for (const security::Ace& ace : parent.dacl) {
    const bool toFiles = ace.flags & OBJECT_INHERIT_ACE;
    const bool toFolders = ace.flags & CONTAINER_INHERIT_ACE;
    const bool noPropagation = ace.flags & NO_PROPAGATE_INHERIT_ACE;
    if (!childIsFolder) {
      if (!toFiles) continue;
      // A file passes nothing on: what it inherits applies to it alone.
      security::Ace entry = ace;
      // Overwrites all flags, so an inherit-only entry of the parent does take effect on the file.
      entry.flags = INHERITED_ACE;
      if (entry.sid == security::kCreatorOwner) entry.sid = creator;
      inherited.push_back(entry);
      continue;
    }
    // An entry with neither inheritance flag concerns the parent alone.
    if (!toFolders && !toFiles) continue;
    if (!toFolders && noPropagation) continue;  // for the files of this folder only
    // The inheritance flags the child folder keeps for its own children. With
    // NO_PROPAGATE_INHERIT_ACE none remain, so inheritance stops at this level.
    const BYTE passOn = noPropagation ? 0 : static_cast<BYTE>(ace.flags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE));
    if (ace.sid == security::kCreatorOwner) {
      // Applies to the creator on this folder, and passes on as CREATOR OWNER.
      if (toFolders) inherited.push_back({creator, ace.mask, INHERITED_ACE, ace.type});
      // With container inheritance as well, this makes a second entry: the first gives the creator
      // rights here, this one only waits for later children.
      if (passOn)
        inherited.push_back(
            {ace.sid, ace.mask, static_cast<BYTE>(INHERITED_ACE | INHERIT_ONLY_ACE | passOn), ace.type});
      continue;
    }
    // An entry that only files inherit passes through this folder without applying to it.
    const BYTE applies = toFolders ? 0 : INHERIT_ONLY_ACE;
    // An entry with only OBJECT_INHERIT_ACE thus arrives as inherited, inherit-only and still
    // object-inherit: no effect on this folder, but its files will get it.
    inherited.push_back({ace.sid, ace.mask, static_cast<BYTE>(INHERITED_ACE | applies | passOn), ace.type});
  }
  return inherited;
}

// ---- Access

ACCESS_MASK MapGenericFileRights(ACCESS_MASK rights) {
  // The generic bits are removed first, so the result holds only specific rights that can be
  // compared bit by bit.
  ACCESS_MASK mapped = rights & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
  if (rights & GENERIC_READ) mapped |= FILE_GENERIC_READ;
  if (rights & GENERIC_WRITE) mapped |= FILE_GENERIC_WRITE;
  if (rights & GENERIC_EXECUTE) mapped |= FILE_GENERIC_EXECUTE;
  if (rights & GENERIC_ALL) mapped |= FILE_ALL_ACCESS;
  return mapped;
}

// The first entry to mention a right settles it, so order matters. A deny of FILE_WRITE_DATA
// before an allow of FILE_ALL_ACCESS leaves everything but that right; the other way round, the
// deny changes nothing. Rights that no entry mentions are not granted.
ACCESS_MASK GrantedRights(const security::Token& token, const security::Descriptor& descriptor, ACCESS_MASK wanted) {
  wanted = MapGenericFileRights(wanted);
  ACCESS_MASK decided = 0;
  ACCESS_MASK granted = 0;
  if (Applies(token, descriptor.owner)) {
    // Marked as decided before the list is read, so no deny entry can take these two from the
    // owner.
    granted = decided = READ_CONTROL | WRITE_DAC;
  }
  for (const security::Ace& ace : descriptor.dacl) {
    // Inherit-only entries exist for children and have no say on the object itself.
    if ((ace.flags & INHERIT_ONLY_ACE) || !Applies(token, ace.sid)) continue;
    const ACCESS_MASK rights = MapGenericFileRights(ace.mask) & ~decided;
    if (ace.type == ACCESS_ALLOWED_ACE_TYPE) granted |= rights;
    // Added for deny entries as well; that is what stops a later allow from granting the right.
    decided |= rights;
  }
  return granted & wanted;
}

// Collects rights from the object and, when given, its parent folder, then compares them with the
// request. granted is written only on success.
DWORD CheckAccess(const security::Token& token, const ObjectId& object, const std::optional<ObjectId>& parent,
                  ACCESS_MASK desired, ACCESS_MASK& granted) {
  const bool maximum = desired & MAXIMUM_ALLOWED;
  const ACCESS_MASK wanted = MapGenericFileRights(desired & ~MAXIMUM_ALLOWED);
  // For MAXIMUM_ALLOWED every file right is looked up, though only those named explicitly in
  // wanted can cause a refusal.
  const ACCESS_MASK asked = maximum ? (wanted | FILE_ALL_ACCESS) : wanted;
  ACCESS_MASK rights = GrantedRights(token, DescriptorOf(object), asked);
  if (parent) {
    const security::Descriptor folder = DescriptorOf(*parent);
    // Deleting is also the folder's to allow, and what a listing of the folder shows
    // (the attributes) is readable by whoever may list it.
    if ((asked & DELETE) && !(rights & DELETE) && GrantedRights(token, folder, FILE_DELETE_CHILD)) rights |= DELETE;
    // Only this one right is added; being allowed to list the folder opens nothing else on the
    // object.
    if ((asked & FILE_READ_ATTRIBUTES) && !(rights & FILE_READ_ATTRIBUTES) &&
        GrantedRights(token, folder, FILE_LIST_DIRECTORY)) {
      rights |= FILE_READ_ATTRIBUTES;
    }
  }
  // With MAXIMUM_ALLOWED alone wanted is 0, so the check succeeds even if the rights found are
  // none.
  if (wanted & ~rights) return ERROR_ACCESS_DENIED;
  granted = maximum ? rights : wanted;
  return ERROR_SUCCESS;
}

bool MayAddTo(const security::Token& token, const ObjectId& folder, bool folderChild) {
  const ACCESS_MASK right = folderChild ? FILE_ADD_SUBDIRECTORY : FILE_ADD_FILE;
  return GrantedRights(token, DescriptorOf(folder), right) == right;
}

// Settles the owner first, then puts the list together from explicit and inherited entries. It
// only returns the descriptor; keeping it takes a call to StoreDescriptor. api names the calling
// function in a recorded fault.
security::Descriptor NewObjectDescriptor(const ObjectId& parent, bool folder, LPSECURITY_ATTRIBUTES attributes,
                                         const char* api) {
  const security::Token token = CallerToken();
  security::Descriptor descriptor;
  descriptor.owner = token.user;
  std::vector<security::Ace> explicitEntries;
  bool protectedDacl = false;
  if (attributes != nullptr && attributes->lpSecurityDescriptor != nullptr) {
    auto given = ReadAbsoluteDescriptor(attributes->lpSecurityDescriptor);
    if (!given) {
      // After the fault is recorded, creation goes on as if no descriptor had been given.
      RecordFault(std::string(api) + " with a security descriptor that is not valid");
    } else {
      if (!given->owner.empty()) descriptor.owner = given->owner;
      if (given->daclPresent) {
        // Taken over together with the protected flag, which counts only when a list is present.
        explicitEntries = given->dacl;
        protectedDacl = given->protectedDacl;
      }
    }
  }
  descriptor.protectedDacl = protectedDacl;
  // Explicit entries go ahead of inherited ones, so they decide first in GrantedRights.
  descriptor.dacl = explicitEntries;
  if (!protectedDacl) {
    // Runs after the owner is settled, because CREATOR OWNER entries are rewritten to
    // descriptor.owner, which may be the one the caller gave.
    std::vector<security::Ace> inherited = InheritedEntries(DescriptorOf(parent), folder, descriptor.owner);
    descriptor.dacl.insert(descriptor.dacl.end(), inherited.begin(), inherited.end());
  }
  return descriptor;
}

// ---- Share modes

namespace {

// Checks both directions: the new access against what the open handle shares, and the open
// handle's access against what the new one shares. If a reader that shares only reading is open, a
// writer is refused whatever it shares itself.
bool Conflicts(DWORD existingAccess, DWORD existingShare, DWORD access, DWORD share) {
  if (!(access & kSharedRights) || !(existingAccess & kSharedRights)) return false;
  auto reads = [](DWORD rights) { return (rights & (FILE_READ_DATA | FILE_EXECUTE)) != 0; };
  auto writes = [](DWORD rights) { return (rights & (FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0; };
  auto deletes = [](DWORD rights) { return (rights & DELETE) != 0; };
  return (reads(access) && !(existingShare & FILE_SHARE_READ)) ||
         (writes(access) && !(existingShare & FILE_SHARE_WRITE)) ||
         (deletes(access) && !(existingShare & FILE_SHARE_DELETE)) ||
         (reads(existingAccess) && !(share & FILE_SHARE_READ)) ||
         (writes(existingAccess) && !(share & FILE_SHARE_WRITE)) ||
         (deletes(existingAccess) && !(share & FILE_SHARE_DELETE));
}

// The caller must hold the model's lock; std::mutex can't be locked twice by one thread, so this
// function does not take it.
DWORD CheckSharedLocked(Model& m, const ObjectId& id, DWORD access, DWORD share) {
  auto range = m.open.equal_range(id);
  for (auto it = range.first; it != range.second; ++it) {
    // One conflicting handle is enough to refuse.
    if (Conflicts(it->second->access, it->second->share, access, share)) return ERROR_SHARING_VIOLATION;
  }
  return ERROR_SUCCESS;
}

}  // namespace

// Check and registration happen under one lock, so two conflicting opens can't both pass. The
// object must stay alive until CloseShared removes it.
DWORD OpenShared(const ObjectId& id, DWORD access, DWORD share, const FileSystemObject* object) {
  Model& m = TheModel();
  std::lock_guard<std::mutex> guard(m.lock);
  if (DWORD error = CheckSharedLocked(m, id, access, share)) return error;
  // Without an object this is only a test and leaves no entry behind.
  if (object) m.open.emplace(id, object);
  return ERROR_SUCCESS;
}

void CloseShared(const FileSystemObject* object) {
  Model& m = TheModel();
  std::lock_guard<std::mutex> guard(m.lock);
  // Searches by pointer, since several handles can be open under one identity. An object that was
  // never registered, or is already removed, changes nothing.
  for (auto it = m.open.begin(); it != m.open.end(); ++it) {
    if (it->second == object) {
      m.open.erase(it);
      return;
    }
  }
}

DWORD CheckShared(const ObjectId& id, DWORD access) {
  Model& m = TheModel();
  std::lock_guard<std::mutex> guard(m.lock);
  // The operation's own open shares everything: only the others' share modes count.
  return CheckSharedLocked(m, id, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
}

}  // namespace winsim::detail

namespace winsim::files {

// Unlike HostPathOf, which lets host paths through, this accepts drive paths only and returns an
// empty string for anything else or on an error.
std::string HostPath(const std::wstring& windowsPath) {
  DWORD error = 0;
  // The prefix is removed just for the drive test; HostPathOf gets the full name, because the
  // prefix changes how it treats dots and blanks.
  const std::wstring path = windowsPath.compare(0, 4, L"\\\\?\\") == 0 ? windowsPath.substr(4) : windowsPath;
  if (path.size() < 2 || path[1] != L':') return std::string();
  return detail::HostPathOf(windowsPath, error).value_or(std::string());
}

// Counts the handles registered through OpenShared for the object now at this path, whichever name
// they were opened by. For a symbolic link these are handles on the link itself. A path that names
// nothing gives 0.
unsigned OpenHandles(const std::string& hostPath) {
  auto id = detail::IdentityOfPath(hostPath);
  if (!id) return 0;
  detail::Model& m = detail::TheModel();
  std::lock_guard<std::mutex> guard(m.lock);
  return static_cast<unsigned>(m.open.count(*id));
}

}  // namespace winsim::files
