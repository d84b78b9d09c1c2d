// The wide file calls that the folder guard and the setup rely on: dispositions, share
// modes (a handle with no data right takes no part in them), renames and deletions,
// listings, copies, Windows' changes to a path, and the access check with its entries
// in order, generic rights, the owner's rights, what the folder above allows, and what
// new objects inherit. Wine keeps no access list, so the checks that need one to refuse
// something are marked TODO_WINE; Windows' rules for them are those of Microsoft's pages
// "How DACLs Control Access to an Object", "Access Mask Format", "File Security and Access
// Rights" and "ACE Inheritance Rules".
#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Check.h"
#include "Checks.h"
#include "Fixture.h"

namespace conformance {
namespace {

// Passed where sharing is not to be the obstacle: a handle opened with it withholds nothing from
// others, so a sharing refusal can then only come from what an earlier handle withheld.
const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Both kinds of child, files and folders, take a copy of an entry with these flags; the entry
// still applies to the folder itself unless INHERIT_ONLY_ACE is added.
const BYTE kToAll = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

std::wstring Path(const std::wstring& name) { return fixture::ScratchFolderW() + L"\\" + name; }

// The default flag is what lets CreateFileW open a folder; calls that mean a plain file pass 0
// instead. The caller owns the handle, and failure is INVALID_HANDLE_VALUE, not null, with the
// reason left in the last error.
HANDLE Open(const std::wstring& path, DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING,
            DWORD flags = FILE_FLAG_BACKUP_SEMANTICS) {
  return CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

// A SID in a buffer of its own.
struct Sid {
  // Aligned for the 32-bit sub-authorities inside a SID, and large enough for the longest SID
  // there can be.
  alignas(DWORD) BYTE bytes[SECURITY_MAX_SID_SIZE] = {};
  Sid(BYTE authority, std::initializer_list<DWORD> subAuthorities) {
    // The authority is six bytes with the most significant first, so a small number belongs in the
    // last one. Users() thus becomes S-1-5-32-545: authority 5, then two sub-authorities.
    SID_IDENTIFIER_AUTHORITY value = {{0, 0, 0, 0, 0, authority}};
    InitializeSid(bytes, &value, static_cast<BYTE>(subAuthorities.size()));
    DWORD i = 0;
    // InitializeSid records only how many sub-authorities there are; their values have to be
    // filled in afterwards, in order.
    for (DWORD sub : subAuthorities) *GetSidSubAuthority(bytes, i++) = sub;
  }
  // Points into this object, so the Sid must outlive each use of the pointer; that is why the
  // checks keep their Sids in named locals.
  PSID get() { return bytes; }
};
Sid Everyone() { return Sid(1, {0}); }
Sid CreatorOwner() { return Sid(3, {0}); }
Sid Users() { return Sid(5, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS}); }
Sid LocalSystem() { return Sid(5, {SECURITY_LOCAL_SYSTEM_RID}); }

// The account the checks run as.
struct ProcessUser {
  // GetTokenInformation writes a TOKEN_USER and, behind it, the SID that its pointer refers to, so
  // the buffer has room for both. The pointer leads back into this same buffer: a copy of the
  // object would still refer to the original. If the token cannot be read, the zeroed buffer makes
  // get() return null.
  alignas(TOKEN_USER) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE] = {};
  ProcessUser() {
    HANDLE token = nullptr;
    DWORD size = 0;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
      GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
      CloseHandle(token);
    }
  }
  PSID get() { return reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid; }
};

// An access list built entry by entry, and a descriptor that holds it.
class Dacl {
 public:
  Dacl() { InitializeAcl(Acl(), sizeof m_acl, ACL_REVISION); }
  // Appends at the end and never sorts, so the order of the chained calls is the order in which
  // the access check reads the entries. The SID is copied into the list and need not outlive the
  // call.
  Dacl& Allow(PSID sid, ACCESS_MASK mask, BYTE flags = 0) {
    AddAccessAllowedAceEx(Acl(), ACL_REVISION, flags, mask, sid);
    return *this;
  }
  // Lands behind the entries already added, even allowing ones. EntriesAreCheckedInOrder needs
  // that to build a list in the unusual order.
  Dacl& Deny(PSID sid, ACCESS_MASK mask, BYTE flags = 0) {
    AddAccessDeniedAceEx(Acl(), ACL_REVISION, flags, mask, sid);
    return *this;
  }
  PACL Acl() { return reinterpret_cast<PACL>(m_acl); }
  // Protected: only these entries, nothing inherited.
  SECURITY_ATTRIBUTES* Attributes(bool protectedDacl = true) {
    // The descriptor refers to m_acl and the attributes refer to the descriptor, so the result is
    // valid only while this object lives and stays where it is. No owner is set, which leaves the
    // new object with the default owner of its creator.
    InitializeSecurityDescriptor(&m_descriptor, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&m_descriptor, TRUE, Acl(), FALSE);
    // The first flag names the bit to change and the second gives its new value, so the other
    // control bits stay as they are.
    if (protectedDacl) SetSecurityDescriptorControl(&m_descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    m_attributes = {sizeof m_attributes, &m_descriptor, FALSE};
    return &m_attributes;
  }

 private:
  // An entry takes 8 bytes plus its SID. The longest list here, in the inheritance check, needs an
  // 8-byte header and entries of 20, 24 and 20 bytes: 72 of the 512.
  alignas(DWORD) BYTE m_acl[512];
  SECURITY_DESCRIPTOR m_descriptor;
  SECURITY_ATTRIBUTES m_attributes;
};

// Gives the object full control for Everyone again (the checks own what they make, and
// an owner may always rewrite the list), so that it can be removed.
void Reopen(const std::wstring& path) {
  // Asks for WRITE_DAC alone, since that is what ownership brings whatever the list says. If even
  // this open fails, the object keeps its list and the caller goes on.
  HANDLE object = Open(path, WRITE_DAC, kShareAll);
  if (object == INVALID_HANDLE_VALUE) return;
  Sid everyone = Everyone();
  Dacl open;
  open.Allow(everyone.get(), FILE_ALL_ACCESS, kToAll);
  // PROTECTED_DACL_SECURITY_INFORMATION cuts off entries from the folder above, so the single
  // entry is the whole list. Children whose own lists are protected are not reached by it, which
  // is why Remove calls this for each object in turn.
  SetSecurityInfo(object, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                  nullptr, open.Acl(), nullptr);
  CloseHandle(object);
}

// Removes a folder or file made by the checks with everything in it, whatever they left.
void Remove(const std::wstring& path) {
  // Read first, because a missing object ends the call here. That makes Remove usable both before
  // a check, against leftovers of an earlier run, and after it.
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  // Has to precede the listing and the deletion: the checks leave lists that would refuse both.
  Reopen(path);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    DeleteFileW(path.c_str());
    return;
  }
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = found.cFileName;
      // Every listing holds these two names; following them would lead back to this folder or the
      // one above it, and the recursion would not end.
      if (name != L"." && name != L"..") Remove(path + L"\\" + name);
    } while (FindNextFileW(search, &found));
    // The search holds the folder open, and a folder disappears only once its last handle is
    // closed, so this comes before the removal.
    FindClose(search);
  }
  // Works on empty folders only, hence the children first.
  RemoveDirectoryW(path.c_str());
}

// Opens with share mode 0 and reports success only if all the bytes up to the terminating zero
// were written. When the open is refused, the last error is that of CreateFileW, which the access
// checks go on to examine.
bool WriteBytes(const std::wstring& path, const char* bytes, DWORD disposition) {
  HANDLE file = Open(path, GENERIC_WRITE, 0, disposition, 0);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(file, bytes, static_cast<DWORD>(std::strlen(bytes)), &written, nullptr);
  CloseHandle(file);
  return ok && written == std::strlen(bytes);
}

std::string ReadBytes(const std::wstring& path) {
  HANDLE file = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
  // A text rather than an empty string, so that a file that cannot be opened is not mistaken for
  // an emptied one.
  if (file == INVALID_HANDLE_VALUE) return "(cannot be opened)";
  // Longer files are gathered in pieces of up to 64 bytes; a successful read of 0 bytes marks the
  // end.
  char buffer[64];
  DWORD read = 0;
  std::string bytes;
  while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read != 0) bytes.append(buffer, read);
  CloseHandle(file);
  return bytes;
}

void DispositionsOpenOrCreate() {
  const std::wstring file = Path(L"disposition.txt");
  Remove(file);
  struct Case {
    const char* name;
    DWORD disposition;
    bool exists;
    DWORD error;      // of a refusal; 0 when a handle comes back
    DWORD lastError;  // after a success
  } cases[] = {
      {"CREATE_NEW, new", CREATE_NEW, false, 0, ERROR_SUCCESS},
      {"CREATE_NEW, there", CREATE_NEW, true, ERROR_FILE_EXISTS, 0},
      {"CREATE_ALWAYS, there", CREATE_ALWAYS, true, 0, ERROR_ALREADY_EXISTS},
      {"OPEN_EXISTING, missing", OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, 0},
      {"OPEN_ALWAYS, there", OPEN_ALWAYS, true, 0, ERROR_ALREADY_EXISTS},
      {"OPEN_ALWAYS, new", OPEN_ALWAYS, false, 0, ERROR_SUCCESS},
      {"TRUNCATE_EXISTING, missing", TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, 0},
  };
  for (const Case& c : cases) {
    Context context(c.name);
    // Removes what the previous case left, so that only the exists field decides whether the file
    // is there.
    DeleteFileW(file.c_str());
    if (c.exists) CHECK(WriteBytes(file, "earlier", CREATE_NEW), "planted");
    // An error value that no call here is expected to set: a last error left over from earlier, or
    // one never set at all, cannot pass for the expected one.
    SetLastError(0xdeadbeef);
    HANDLE handle = Open(file, GENERIC_WRITE, 0, c.disposition, 0);
    if (c.error != 0) {
      CHECK(handle == INVALID_HANDLE_VALUE, "refused");
      CHECK_LAST_ERROR(c.error);
    } else {
      CHECK(handle != INVALID_HANDLE_VALUE, "opened: %lu", static_cast<unsigned long>(GetLastError()));
      // Success has two forms: ERROR_ALREADY_EXISTS tells that CREATE_ALWAYS or OPEN_ALWAYS met an
      // existing file, 0 that the file is new.
      CHECK(GetLastError() == c.lastError, "last error %lu, expected %lu", static_cast<unsigned long>(GetLastError()),
            static_cast<unsigned long>(c.lastError));
    }
    // With share mode 0 a handle left open would keep the next case from opening the file.
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  CHECK(WriteBytes(file, "12345", CREATE_ALWAYS), "written");
  HANDLE handle = Open(file, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
  LARGE_INTEGER size;
  // A value no file can have, so a call that fills in nothing is not taken for a size; "12345"
  // must give 5.
  size.QuadPart = -1;
  CHECK(GetFileSizeEx(handle, &size) && size.QuadPart == 5, "size %ld", static_cast<long>(size.QuadPart));
  DWORD written = 0xdeadbeef;
  SetLastError(0xdeadbeef);
  CHECK(!WriteFile(handle, "x", 1, &written, nullptr), "no writing through a handle for reading");
  CHECK_LAST_ERROR(ERROR_ACCESS_DENIED);
  CloseHandle(handle);
  // Also shows that the refused write left the contents alone.
  CHECK(ReadBytes(file) == "12345", "read back");
  // Needs write access, and keeps the file while cutting its length to 0.
  handle = Open(file, GENERIC_WRITE, 0, TRUNCATE_EXISTING, 0);
  CHECK(handle != INVALID_HANDLE_VALUE, "TRUNCATE_EXISTING: %lu", static_cast<unsigned long>(GetLastError()));
  CloseHandle(handle);
  CHECK(ReadBytes(file).empty(), "emptied");
  SetLastError(0xdeadbeef);
  // A missing last step gives ERROR_FILE_NOT_FOUND, as in the table above; a missing folder on the
  // way gives ERROR_PATH_NOT_FOUND.
  CHECK(Open(Path(L"missing\\file.txt"), GENERIC_WRITE, 0, CREATE_NEW, 0) == INVALID_HANDLE_VALUE,
        "in a missing folder");
  CHECK_LAST_ERROR(ERROR_PATH_NOT_FOUND);
  SetLastError(0xdeadbeef);
  CHECK(!CreateDirectoryW(Path(L"missing\\folder").c_str(), nullptr), "a folder in a missing folder");
  CHECK_LAST_ERROR(ERROR_PATH_NOT_FOUND);
  Remove(file);
}

// Sharing is tested both ways: the second handle's access against the first one's share mode, and
// the first one's access against the second's. In the second case GENERIC_WRITE meets a share mode
// of FILE_SHARE_READ and is refused, although the newcomer itself shares everything.
void ShareModesBetweenHandles() {
  const std::wstring file = Path(L"shared.txt");
  Remove(file);
  CHECK(WriteBytes(file, "shared", CREATE_NEW), "made");
  struct Case {
    const char* name;
    DWORD heldAccess, heldShare, access, share;
    bool opens;
  } cases[] = {
      {"readers that share reading", GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
      {"a writer where reading is shared", GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, kShareAll, false},
      {"delete where deleting is not shared", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, DELETE, kShareAll,
       false},
      {"delete where deleting is shared", GENERIC_READ, kShareAll, DELETE, kShareAll, true},
      {"a handle for the descriptor only blocks nothing", READ_CONTROL | FILE_READ_ATTRIBUTES, 0,
       GENERIC_WRITE | DELETE, kShareAll, true},
  };
  for (const Case& c : cases) {
    Context context(c.name);
    // Stays open across the second open, since a share mode counts only as long as its handle
    // exists; both are closed before the next case.
    HANDLE held = Open(file, c.heldAccess, c.heldShare, OPEN_EXISTING, 0);
    CHECK(held != INVALID_HANDLE_VALUE, "first handle: %lu", static_cast<unsigned long>(GetLastError()));
    SetLastError(0xdeadbeef);
    HANDLE second = Open(file, c.access, c.share, OPEN_EXISTING, 0);
    CHECK((second != INVALID_HANDLE_VALUE) == c.opens, "second handle");
    if (!c.opens) CHECK_LAST_ERROR(ERROR_SHARING_VIOLATION);
    if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  }
  Remove(file);

  // A folder held without FILE_SHARE_DELETE: a rename is kept out only by a handle that
  // has a data right, such as FILE_LIST_DIRECTORY.
  const std::wstring folder = Path(L"held");
  const std::wstring moved = Path(L"held-moved");
  Remove(folder);
  Remove(moved);
  CHECK(CreateDirectoryW(folder.c_str(), nullptr), "folder made");
  HANDLE descriptorOnly =
      Open(folder, READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE);
  CHECK(descriptorOnly != INVALID_HANDLE_VALUE, "held for its descriptor: %lu",
        static_cast<unsigned long>(GetLastError()));
  CHECK(MoveFileExW(folder.c_str(), moved.c_str(), 0), "renamed while held for its descriptor: %lu",
        static_cast<unsigned long>(GetLastError()));
  if (descriptorOnly != INVALID_HANDLE_VALUE) CloseHandle(descriptorOnly);
  // FILE_LIST_DIRECTORY is the same bit as FILE_READ_DATA, so this handle takes part in sharing.
  // Renaming and removing both need DELETE access, which its share mode withholds.
  HANDLE listing = Open(moved, FILE_LIST_DIRECTORY | READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE);
  CHECK(listing != INVALID_HANDLE_VALUE, "held for listing: %lu", static_cast<unsigned long>(GetLastError()));
  SetLastError(0xdeadbeef);
  CHECK(!MoveFileExW(moved.c_str(), folder.c_str(), 0), "no rename while held for listing");
  CHECK_LAST_ERROR(ERROR_SHARING_VIOLATION);
  SetLastError(0xdeadbeef);
  CHECK(!RemoveDirectoryW(moved.c_str()), "no removal while held for listing");
  CHECK_LAST_ERROR(ERROR_SHARING_VIOLATION);
  // Must be closed before the cleanup, which it would block just as it blocked the calls above.
  if (listing != INVALID_HANDLE_VALUE) CloseHandle(listing);
  // Depending on which rename went through, the folder may be under either name, so both are
  // cleared.
  Remove(moved);
  Remove(folder);
}

void RenamesAndDeletionsKeepTheirRules() {
  const std::wstring folder = Path(L"renames");
  Remove(folder);
  CHECK(CreateDirectoryW(folder.c_str(), nullptr), "made");
  CreateDirectoryW((folder + L"\\sub").c_str(), nullptr);
  CreateDirectoryW((folder + L"\\full").c_str(), nullptr);
  WriteBytes(folder + L"\\full\\inside", "x", CREATE_NEW);
  WriteBytes(folder + L"\\a", "a", CREATE_NEW);
  WriteBytes(folder + L"\\b", "b", CREATE_NEW);
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; the folder reaches
    // them as an argument.
    BOOL (*call)(const std::wstring& folder);
    DWORD error;
  } cases[] = {
      {"onto a name that is taken",
       [](const std::wstring& f) { return MoveFileExW((f + L"\\a").c_str(), (f + L"\\b").c_str(), 0); },
       ERROR_ALREADY_EXISTS},
      {"replacing a folder",
       [](const std::wstring& f) {
         return MoveFileExW((f + L"\\a").c_str(), (f + L"\\sub").c_str(), MOVEFILE_REPLACE_EXISTING);
       },
       ERROR_ACCESS_DENIED},
      {"of what is not there",
       [](const std::wstring& f) { return MoveFileExW((f + L"\\none").c_str(), (f + L"\\c").c_str(), 0); },
       ERROR_FILE_NOT_FOUND},
      {"into a folder that is not there",
       [](const std::wstring& f) { return MoveFileExW((f + L"\\a").c_str(), (f + L"\\none\\a").c_str(), 0); },
       ERROR_PATH_NOT_FOUND},
      {"DeleteFileW of a folder", [](const std::wstring& f) { return DeleteFileW((f + L"\\sub").c_str()); },
       ERROR_ACCESS_DENIED},
      {"RemoveDirectoryW of a file", [](const std::wstring& f) { return RemoveDirectoryW((f + L"\\a").c_str()); },
       ERROR_DIRECTORY},
      {"RemoveDirectoryW of a folder that holds a file",
       [](const std::wstring& f) { return RemoveDirectoryW((f + L"\\full").c_str()); }, ERROR_DIR_NOT_EMPTY},
  };
  for (const Case& c : cases) {
    Context context(c.name);
    SetLastError(0xdeadbeef);
    // Every call in the table has to fail, so the tree stays as it was made and the cases can
    // share it.
    CHECK(!c.call(folder), "refused");
    CHECK_LAST_ERROR(c.error);
  }
  // From here on "a" is gone and "b" holds its contents, which the copies below rely on.
  CHECK(MoveFileExW((folder + L"\\a").c_str(), (folder + L"\\b").c_str(), MOVEFILE_REPLACE_EXISTING),
        "replacing a file: %lu", static_cast<unsigned long>(GetLastError()));
  CHECK(ReadBytes(folder + L"\\b") == "a", "replaced");
  SetLastError(0xdeadbeef);
  // TRUE forbids overwriting. The error for a taken name is ERROR_FILE_EXISTS here, whereas
  // MoveFileExW above gives ERROR_ALREADY_EXISTS.
  CHECK(!CopyFileW((folder + L"\\b").c_str(), (folder + L"\\full\\inside").c_str(), TRUE), "copy onto a file");
  CHECK_LAST_ERROR(ERROR_FILE_EXISTS);
  CHECK(CopyFileW((folder + L"\\b").c_str(), (folder + L"\\copy").c_str(), TRUE), "copy: %lu",
        static_cast<unsigned long>(GetLastError()));
  CHECK(ReadBytes(folder + L"\\copy") == "a", "copied");
  // What Windows does to a path: "." and ".." steps resolved, a last step's trailing dots
  // and blanks dropped.
  CHECK(GetFileAttributesW((folder + L"\\sub\\.\\..\\copy. .").c_str()) == FILE_ATTRIBUTE_ARCHIVE, "changed path");
  Remove(folder);
}

void ListingsShowEveryEntry() {
  const std::wstring folder = Path(L"listing");
  Remove(folder);
  CHECK(CreateDirectoryW(folder.c_str(), nullptr), "made");
  WriteBytes(folder + L"\\b.dll", "12", CREATE_NEW);
  WriteBytes(folder + L"\\A.exe", "1", CREATE_NEW);
  CreateDirectoryW((folder + L"\\c").c_str(), nullptr);
  WIN32_FIND_DATAW found;
  std::vector<std::wstring> names;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  CHECK(search != INVALID_HANDLE_VALUE, "FindFirstFileW: %lu", static_cast<unsigned long>(GetLastError()));
  if (search != INVALID_HANDLE_VALUE) {
    do {
      names.push_back(found.cFileName);
      if (names.back() == L"b.dll") CHECK(found.nFileSizeLow == 2, "size of b.dll");
      if (names.back() == L"c") CHECK(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, "c is a folder");
    } while (FindNextFileW(search, &found));
    // Tells a finished listing from one that broke off; it has to be read before FindClose can
    // change it.
    CHECK_LAST_ERROR(ERROR_NO_MORE_FILES);
    FindClose(search);
  }
  // Which entries, whatever their order.
  std::vector<std::wstring> sorted = names;
  // The order is by character code: dots, then the capital A, then the small letters. A listing's
  // own order depends on the file system and is not checked.
  std::sort(sorted.begin(), sorted.end());
  CHECK(sorted == (std::vector<std::wstring>{L".", L"..", L"A.exe", L"b.dll", L"c"}), "entries: %u",
        static_cast<unsigned>(names.size()));
  search = FindFirstFileW((folder + L"\\?.EXE").c_str(), &found);
  // found still holds the last entry of the listing above, so the name is looked at only after the
  // search has succeeded.
  CHECK(search != INVALID_HANDLE_VALUE && std::wstring(found.cFileName) == L"A.exe", "a pattern, case ignored");
  if (search != INVALID_HANDLE_VALUE) FindClose(search);
  SetLastError(0xdeadbeef);
  // An existing folder without a match gives ERROR_FILE_NOT_FOUND; the missing folder below gives
  // ERROR_PATH_NOT_FOUND.
  CHECK(FindFirstFileW((folder + L"\\*.txt").c_str(), &found) == INVALID_HANDLE_VALUE, "no match");
  CHECK_LAST_ERROR(ERROR_FILE_NOT_FOUND);
  SetLastError(0xdeadbeef);
  CHECK(FindFirstFileW((folder + L"\\none\\*").c_str(), &found) == INVALID_HANDLE_VALUE, "no folder");
  CHECK_LAST_ERROR(ERROR_PATH_NOT_FOUND);
  Remove(folder);
}

// ---- The access check; the refusals are Windows' alone (Wine keeps no access list).

DWORD ErrorOfOpen(HANDLE handle) {
  // Takes over the handle and turns the open into one number: 0 for success, otherwise the last
  // error, which is read before any other call can replace it.
  if (handle == INVALID_HANDLE_VALUE) return GetLastError();
  CloseHandle(handle);
  return 0;
}

void EntriesAreCheckedInOrder() {
  Sid everyone = Everyone();
  const std::wstring denied = Path(L"deny-first");
  const std::wstring allowed = Path(L"allow-first");
  Remove(denied);
  Remove(allowed);
  Dacl denyFirst;
  // Making a file in a folder needs FILE_ADD_FILE there. The deny entry is met while that right is
  // still outstanding, so the full control behind it comes too late.
  denyFirst.Deny(everyone.get(), FILE_ADD_FILE).Allow(everyone.get(), FILE_ALL_ACCESS);
  CHECK(CreateDirectoryW(denied.c_str(), denyFirst.Attributes()), "made: %lu",
        static_cast<unsigned long>(GetLastError()));
  Dacl allowFirst;
  // The check ends as soon as all requested rights are granted. Here the first entry grants them
  // all, and the deny entry is never reached.
  allowFirst.Allow(everyone.get(), FILE_ALL_ACCESS).Deny(everyone.get(), FILE_ADD_FILE);
  CHECK(CreateDirectoryW(allowed.c_str(), allowFirst.Attributes()), "made: %lu",
        static_cast<unsigned long>(GetLastError()));
  CHECK(WriteBytes(allowed + L"\\file", "x", CREATE_NEW), "an allow entry before the deny grants");
  SetLastError(0xdeadbeef);
  TODO_WINE {
    CHECK(!WriteBytes(denied + L"\\file", "x", CREATE_NEW), "a deny entry before the allow refuses");
    CHECK_LAST_ERROR(ERROR_ACCESS_DENIED);
  }
  Remove(denied);
  Remove(allowed);
}

void TheOwnerMayAlwaysRewriteTheList() {
  const std::wstring folder = Path(L"owned");
  Remove(folder);
  // SYNCHRONIZE only: CreateFileW always asks for it (and FILE_READ_ATTRIBUTES, which the
  // folder above gives), so a list without it keeps out even the owner's CreateFileW.
  Sid everyone = Everyone();
  Dacl synchronizeOnly;
  synchronizeOnly.Allow(everyone.get(), SYNCHRONIZE);
  CHECK(CreateDirectoryW(folder.c_str(), synchronizeOnly.Attributes()), "made: %lu",
        static_cast<unsigned long>(GetLastError()));
  // The list gives SYNCHRONIZE and ownership gives the two rights asked for; no entry names either
  // of them.
  CHECK(ErrorOfOpen(Open(folder, READ_CONTROL | WRITE_DAC, kShareAll)) == 0, "READ_CONTROL and WRITE_DAC of the owner");
  TODO_WINE CHECK(ErrorOfOpen(Open(folder, FILE_LIST_DIRECTORY, kShareAll)) == ERROR_ACCESS_DENIED,
                  "no other right without an entry");
  // A SID that the account may not name as owner.
  Reopen(folder);
  HANDLE object = Open(folder, WRITE_OWNER, kShareAll);
  CHECK(object != INVALID_HANDLE_VALUE, "WRITE_OWNER with full control: %lu",
        static_cast<unsigned long>(GetLastError()));
  if (object != INVALID_HANDLE_VALUE) {
    Sid system = LocalSystem();
    // WRITE_OWNER allows a change of owner, but not to just any SID: without the restore
    // privilege, it must be one that the caller's token may assign. The error is the return value,
    // not the last error.
    DWORD result =
        SetSecurityInfo(object, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, system.get(), nullptr, nullptr, nullptr);
    TODO_WINE CHECK(result == ERROR_INVALID_OWNER, "SYSTEM as owner: %lu", static_cast<unsigned long>(result));
    CloseHandle(object);
  }
  Remove(folder);
}

void GenericRightsAndInheritOnlyEntries() {
  Sid everyone = Everyone();
  const std::wstring folder = Path(L"generic");
  Remove(folder);
  Dacl full;
  full.Allow(everyone.get(), FILE_ALL_ACCESS);
  CHECK(CreateDirectoryW(folder.c_str(), full.Attributes()), "made: %lu", static_cast<unsigned long>(GetLastError()));
  Dacl readOnly;
  // File objects know only specific rights, so the generic one is mapped to FILE_GENERIC_READ when
  // the file gets this list.
  readOnly.Allow(everyone.get(), GENERIC_READ);
  HANDLE file =
      CreateFileW((folder + L"\\read").c_str(), GENERIC_WRITE, 0, readOnly.Attributes(), CREATE_NEW, 0, nullptr);
  // The new list does not limit the handle that creates the object: GENERIC_WRITE is granted
  // although the list allows reading only. It applies from the next open on.
  CHECK(file != INVALID_HANDLE_VALUE, "the creator gets what it asks for: %lu",
        static_cast<unsigned long>(GetLastError()));
  // This handle shares nothing; left open, it would turn the answers below into sharing
  // violations.
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  CHECK(ErrorOfOpen(Open(folder + L"\\read", FILE_READ_DATA, kShareAll, OPEN_EXISTING, 0)) == 0, "GENERIC_READ reads");
  TODO_WINE CHECK(
      ErrorOfOpen(Open(folder + L"\\read", FILE_WRITE_DATA, kShareAll, OPEN_EXISTING, 0)) == ERROR_ACCESS_DENIED,
      "GENERIC_READ does not write");
  Dacl passedOn;
  // The entry is meant for children alone, so for the folder itself the list grants nothing, not
  // even the SYNCHRONIZE that CreateFileW adds.
  passedOn.Allow(everyone.get(), FILE_ALL_ACCESS, kToAll | INHERIT_ONLY_ACE);
  CHECK(CreateDirectoryW((folder + L"\\inherit-only").c_str(), passedOn.Attributes()), "made: %lu",
        static_cast<unsigned long>(GetLastError()));
  TODO_WINE CHECK(ErrorOfOpen(Open(folder + L"\\inherit-only", FILE_LIST_DIRECTORY, kShareAll)) == ERROR_ACCESS_DENIED,
                  "an inherit-only entry does not apply");
  Remove(folder);
}

// Deletion is allowed either by DELETE on the object or by FILE_DELETE_CHILD on its folder. The
// two folders differ in that one right and their files carry the same list, so a different outcome
// can only come from the folder.
void DeletingIsAlsoTheFoldersToAllow() {
  Sid everyone = Everyone();
  const std::wstring folder = Path(L"delete-child");
  const std::wstring closed = Path(L"no-delete-child");
  Remove(folder);
  Remove(closed);
  Dacl full;
  full.Allow(everyone.get(), FILE_ALL_ACCESS);
  Dacl allButDeleteChild;
  // Full control is 0x1F01FF; without FILE_DELETE_CHILD (0x40) it is 0x1F01BF.
  allButDeleteChild.Allow(everyone.get(), FILE_ALL_ACCESS & ~static_cast<ACCESS_MASK>(FILE_DELETE_CHILD));
  CHECK(CreateDirectoryW(folder.c_str(), full.Attributes()), "made: %lu", static_cast<unsigned long>(GetLastError()));
  CHECK(CreateDirectoryW(closed.c_str(), allButDeleteChild.Attributes()), "made: %lu",
        static_cast<unsigned long>(GetLastError()));
  // Files that give nobody DELETE. They may be written: Wine makes a file whose list gives
  // no write right read-only, and refuses to delete that whatever the folder allows.
  Dacl noDelete;
  noDelete.Allow(everyone.get(), FILE_GENERIC_READ | FILE_GENERIC_WRITE);
  for (const std::wstring& in : {folder, closed}) {
    HANDLE file =
        CreateFileW((in + L"\\file").c_str(), GENERIC_WRITE, 0, noDelete.Attributes(), CREATE_NEW, 0, nullptr);
    CHECK(file != INVALID_HANDLE_VALUE, "made: %lu", static_cast<unsigned long>(GetLastError()));
    // Opened without sharing, the handle would make the deletion below fail for a reason that has
    // nothing to do with rights.
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  CHECK(DeleteFileW((folder + L"\\file").c_str()), "deleted through the folder's FILE_DELETE_CHILD: %lu",
        static_cast<unsigned long>(GetLastError()));
  SetLastError(0xdeadbeef);
  TODO_WINE {
    CHECK(!DeleteFileW((closed + L"\\file").c_str()), "neither DELETE nor FILE_DELETE_CHILD");
    CHECK_LAST_ERROR(ERROR_ACCESS_DENIED);
  }
  // The attributes are the folder's to show: FILE_LIST_DIRECTORY there is enough.
  Dacl nothing;
  nothing.Allow(everyone.get(), SYNCHRONIZE);
  HANDLE file =
      CreateFileW((folder + L"\\bare").c_str(), GENERIC_WRITE, 0, nothing.Attributes(), CREATE_NEW, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  // Asking for 0 still means SYNCHRONIZE and FILE_READ_ATTRIBUTES. The file's list gives the
  // first, and the second has to come from the folder.
  CHECK(ErrorOfOpen(Open(folder + L"\\bare", 0, kShareAll, OPEN_EXISTING, 0)) == 0, "attributes through the folder");
  // A rename adds a name to the folder it goes to.
  Dacl noAdding;
  // 0x1F01FF without FILE_ADD_FILE (0x2) is 0x1F01FD. The source folder grants everything, so a
  // refusal can only come from the target.
  noAdding.Allow(everyone.get(), FILE_ALL_ACCESS & ~static_cast<ACCESS_MASK>(FILE_ADD_FILE));
  const std::wstring target = Path(L"no-adding");
  Remove(target);
  CHECK(CreateDirectoryW(target.c_str(), noAdding.Attributes()), "made: %lu",
        static_cast<unsigned long>(GetLastError()));
  WriteBytes(folder + L"\\moving", "x", CREATE_NEW);
  SetLastError(0xdeadbeef);
  TODO_WINE {
    CHECK(!MoveFileExW((folder + L"\\moving").c_str(), (target + L"\\moving").c_str(), 0),
          "no rename into a folder that takes no file");
    CHECK_LAST_ERROR(ERROR_ACCESS_DENIED);
  }
  Remove(target);
  Remove(folder);
  Remove(closed);
}

// The entries of an object's list as (SID text, mask, flags), in order.
struct Entry {
  // Borrowed: the Sid or ProcessUser behind it has to live until CheckEntries returns.
  PSID sid;
  ACCESS_MASK mask;
  BYTE flags;
};
// Hands on the caller's line, so that a failure points at the check and not into the function. It
// is variadic because the preprocessor splits the braces of an Entry at their commas.
#define CHECK_ENTRIES(path, ...) CheckEntries(__LINE__, (path), {__VA_ARGS__})
void CheckEntries(int line, const std::wstring& path, std::vector<Entry> expected) {
  HANDLE object = Open(path, READ_CONTROL, kShareAll);
  // Will point into block, so it must not be used after block is freed, nor freed by itself.
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR block = nullptr;
  DWORD result =
      GetSecurityInfo(object, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &block);
  CHECK_AT(line, result == ERROR_SUCCESS && dacl != nullptr, "GetSecurityInfo: %lu",
           static_cast<unsigned long>(result));
  if (result == ERROR_SUCCESS && dacl != nullptr) {
    // The lengths are compared first, which keeps expected[i] in range; the loop then stops at the
    // first entry that differs.
    bool same = dacl->AceCount == expected.size();
    for (DWORD i = 0; same && i < dacl->AceCount; ++i) {
      LPVOID ace = nullptr;
      GetAce(dacl, i, &ace);
      auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
      // SidStart is only the first part of the SID stored in the entry, so its address is what
      // serves as the SID. Flags and masks must match exactly.
      same = allowed->Header.AceFlags == expected[i].flags && allowed->Mask == expected[i].mask &&
             EqualSid(&allowed->SidStart, expected[i].sid);
    }
    TODO_WINE CHECK_AT(line, same, "%s: %u entries as inherited", Printable(path).c_str(), dacl->AceCount);
  }
  LocalFree(block);
  if (object != INVALID_HANDLE_VALUE) CloseHandle(object);
}

void NewObjectsInheritWhatTheirFolderPassesOn() {
  Sid everyone = Everyone();
  Sid users = Users();
  Sid creatorOwner = CreatorOwner();
  ProcessUser me;
  const std::wstring folder = Path(L"inheritance");
  Remove(folder);
  Dacl parent;
  // One entry for each rule: Everyone's goes to all depths, Users' goes to folders and one level
  // only, and the creator's is a placeholder that does not apply to this folder.
  parent.Allow(everyone.get(), FILE_ALL_ACCESS, kToAll)
      .Allow(users.get(), FILE_GENERIC_READ, CONTAINER_INHERIT_ACE | NO_PROPAGATE_INHERIT_ACE)
      .Allow(creatorOwner.get(), FILE_GENERIC_WRITE, kToAll | INHERIT_ONLY_ACE);
  CHECK(CreateDirectoryW(folder.c_str(), parent.Attributes()), "made: %lu", static_cast<unsigned long>(GetLastError()));
  // No attributes are given here, nor by WriteBytes, so both children take their lists from the
  // folder.
  CHECK(CreateDirectoryW((folder + L"\\folder").c_str(), nullptr), "folder: %lu",
        static_cast<unsigned long>(GetLastError()));
  CHECK(WriteBytes(folder + L"\\file", "x", CREATE_NEW), "file");
  // Everyone's entry keeps its flags for the next level. Users' loses them through
  // NO_PROPAGATE_INHERIT_ACE. The creator's becomes two: one for the account that made the folder,
  // and the inherit-only placeholder for what is made below.
  CHECK_ENTRIES(folder + L"\\folder", Entry{everyone.get(), FILE_ALL_ACCESS, INHERITED_ACE | kToAll},
                Entry{users.get(), FILE_GENERIC_READ, INHERITED_ACE},
                Entry{me.get(), FILE_GENERIC_WRITE, INHERITED_ACE},
                Entry{creatorOwner.get(), FILE_GENERIC_WRITE, INHERITED_ACE | INHERIT_ONLY_ACE | kToAll});
  // A file passes nothing on, so no inheritance flags and no placeholder remain. Users' entry is
  // missing because it lacks OBJECT_INHERIT_ACE.
  CHECK_ENTRIES(folder + L"\\file", Entry{everyone.get(), FILE_ALL_ACCESS, INHERITED_ACE},
                Entry{me.get(), FILE_GENERIC_WRITE, INHERITED_ACE});
  Remove(folder);
}

}  // namespace

// Each check uses names of its own in the scratch folder and clears them before and after, so none
// depends on what another leaves behind.
void FileSystemChecks() {
  Run("files: dispositions", DispositionsOpenOrCreate);
  Run("files: share modes", ShareModesBetweenHandles);
  Run("files: renames, deletions, copies", RenamesAndDeletionsKeepTheirRules);
  Run("files: listings", ListingsShowEveryEntry);
  Run("files: entries in order", EntriesAreCheckedInOrder);
  Run("files: the owner's rights", TheOwnerMayAlwaysRewriteTheList);
  Run("files: generic and inherit-only entries", GenericRightsAndInheritOnlyEntries);
  Run("files: deleting through the folder", DeletingIsAlsoTheFoldersToAllow);
  Run("files: inheritance", NewObjectsInheritWhatTheirFolderPassesOn);
}

}  // namespace conformance
