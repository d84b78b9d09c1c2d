// The file-security calls of the uninstaller's log folder: a folder created with a
// protected descriptor, the descriptor of an existing folder replaced, a folder opened
// as itself, link counts, a symbolic link as a reparse point, and the process token's
// user.
#include <windows.h>
#include <aclapi.h>

#include <cstring>
#include <string>

#include "Check.h"
#include "Checks.h"
#include "Fixture.h"

namespace conformance {
namespace {

// A well-known SID of the NT authority in a buffer of its own.
struct Sid {
  BYTE bytes[SECURITY_MAX_SID_SIZE] = {};
  Sid(DWORD first, DWORD second, BYTE count) {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    InitializeSid(bytes, &nt, count);
    *GetSidSubAuthority(bytes, 0) = first;
    if (count > 1) *GetSidSubAuthority(bytes, 1) = second;
  }
  PSID get() { return bytes; }
};

// Owner Administrators; full control for SYSTEM and Administrators, read and execute for
// Users; protected: the descriptor the uninstaller gives its log folder.
struct LogFolderDescriptor {
  Sid system{SECURITY_LOCAL_SYSTEM_RID, 0, 1};
  Sid administrators{SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 2};
  Sid users{SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS, 2};
  alignas(DWORD) BYTE acl[512] = {};
  SECURITY_DESCRIPTOR descriptor{};
  bool built;

  LogFolderDescriptor() {
    auto* pAcl = reinterpret_cast<PACL>(acl);
    const DWORD inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    built = InitializeAcl(pAcl, sizeof acl, ACL_REVISION) &&
            AddAccessAllowedAceEx(pAcl, ACL_REVISION, inherit, FILE_ALL_ACCESS, system.get()) &&
            AddAccessAllowedAceEx(pAcl, ACL_REVISION, inherit, FILE_ALL_ACCESS, administrators.get()) &&
            AddAccessAllowedAceEx(pAcl, ACL_REVISION, inherit, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, users.get()) &&
            InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
            SetSecurityDescriptorOwner(&descriptor, administrators.get(), FALSE) &&
            SetSecurityDescriptorDacl(&descriptor, TRUE, pAcl, FALSE) &&
            SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  }
  PACL Dacl() { return reinterpret_cast<PACL>(acl); }
};

HANDLE OpenItself(const std::string& path, DWORD access) {
  return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// The SID of the index-th entry of an access list of allow entries.
PSID AceSid(PACL acl, WORD index) {
  BYTE* entry = reinterpret_cast<BYTE*>(acl) + sizeof(ACL);
  for (WORD i = 0; i < index; ++i) entry += reinterpret_cast<ACE_HEADER*>(entry)->AceSize;
  return &reinterpret_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart;
}

#define CHECK_DESCRIPTOR(path, expected) CheckDescriptor(__LINE__, (path), (expected))
void CheckDescriptor(int line, const std::string& path, LogFolderDescriptor& expected) {
  HANDLE folder = OpenItself(path, READ_CONTROL);
  CHECK_AT(line, folder != INVALID_HANDLE_VALUE, "open for READ_CONTROL: %lu",
           static_cast<unsigned long>(GetLastError()));
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR block = nullptr;
  DWORD result = GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                 nullptr, &dacl, nullptr, &block);
  CHECK_AT(line, result == ERROR_SUCCESS && owner != nullptr && dacl != nullptr, "GetSecurityInfo: %lu",
           static_cast<unsigned long>(result));
  if (result == ERROR_SUCCESS && owner != nullptr && dacl != nullptr) {
    // Known Wine difference. Windows documents that an object takes the owner and access
    // list of the descriptor it is created or set with; Wine 8 keeps neither, from
    // CreateDirectoryA or from SetSecurityInfo: it reports the Wine user as the owner of
    // every file and an access list made from the Unix permissions. winsim follows
    // Windows, since what the host tests show is who may change the log folder on Windows.
    TODO_WINE {
      CHECK_AT(line, EqualSid(owner, expected.administrators.get()), "owner Administrators");
      CHECK_AT(line,
               dacl->AceCount == 3 && EqualSid(AceSid(dacl, 0), expected.system.get()) &&
                   EqualSid(AceSid(dacl, 1), expected.administrators.get()) &&
                   EqualSid(AceSid(dacl, 2), expected.users.get()),
               "SYSTEM, Administrators, Users in order (%u entries)", dacl->AceCount);
    }
  }
  LocalFree(block);
  CloseHandle(folder);
}

void FolderCreatedWithAProtectedDescriptor() {
  LogFolderDescriptor descriptor;
  CHECK(descriptor.built, "descriptor built");
  std::string path = fixture::ScratchPath("created");
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, &descriptor.descriptor, FALSE};
  SetLastError(0xdeadbeef);
  CHECK(CreateDirectoryA(path.c_str(), &attributes), "CreateDirectoryA: %lu",
        static_cast<unsigned long>(GetLastError()));
  SetLastError(0xdeadbeef);
  CHECK(!CreateDirectoryA(path.c_str(), &attributes), "a second time");
  CHECK_LAST_ERROR(ERROR_ALREADY_EXISTS);
  SetLastError(0xdeadbeef);
  CHECK(!CreateDirectoryA(fixture::ScratchPath("plain.log").c_str(), nullptr), "where a file is");
  CHECK_LAST_ERROR(ERROR_ALREADY_EXISTS);
  CHECK_DESCRIPTOR(path, descriptor);
}

void DescriptorOfAnExistingFolderReplaced() {
  LogFolderDescriptor descriptor;
  std::string path = fixture::ScratchPath("taken-over");
  CHECK(CreateDirectoryA(path.c_str(), nullptr), "CreateDirectoryA: %lu", static_cast<unsigned long>(GetLastError()));
  HANDLE folder = OpenItself(path, READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES);
  CHECK(folder != INVALID_HANDLE_VALUE, "open: %lu", static_cast<unsigned long>(GetLastError()));
  DWORD result =
      SetSecurityInfo(folder, SE_FILE_OBJECT,
                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                      descriptor.administrators.get(), nullptr, descriptor.Dacl(), nullptr);
  CHECK(result == ERROR_SUCCESS, "SetSecurityInfo: %lu", static_cast<unsigned long>(result));
  CloseHandle(folder);
  CHECK_DESCRIPTOR(path, descriptor);

  // A handle without the right to read the descriptor gets none.
  HANDLE attributesOnly = OpenItself(path, FILE_READ_ATTRIBUTES);
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR block = nullptr;
  result = GetSecurityInfo(attributesOnly, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                           nullptr, &block);
  CHECK(result == ERROR_ACCESS_DENIED, "without READ_CONTROL: %lu", static_cast<unsigned long>(result));
  if (result == ERROR_SUCCESS) LocalFree(block);
  CloseHandle(attributesOnly);
}

void FolderOpensAsItselfWithBackupSemantics() {
  std::string path = fixture::ScratchPath("folder");
  SetLastError(0xdeadbeef);
  HANDLE plain = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  CHECK(plain == INVALID_HANDLE_VALUE, "a folder without FILE_FLAG_BACKUP_SEMANTICS");
  CHECK_LAST_ERROR(ERROR_ACCESS_DENIED);
  if (plain != INVALID_HANDLE_VALUE) CloseHandle(plain);
  HANDLE folder = OpenItself(path, FILE_READ_ATTRIBUTES);
  BY_HANDLE_FILE_INFORMATION info;
  std::memset(&info, 0, sizeof info);
  CHECK(GetFileInformationByHandle(folder, &info), "information: %lu", static_cast<unsigned long>(GetLastError()));
  CHECK((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT),
        "a plain folder: attributes 0x%lx", static_cast<unsigned long>(info.dwFileAttributes));
  CloseHandle(folder);
  SetLastError(0xdeadbeef);
  HANDLE missing = OpenItself(fixture::ScratchPath("missing"), FILE_READ_ATTRIBUTES);
  CHECK(missing == INVALID_HANDLE_VALUE, "missing");
  CHECK_LAST_ERROR(ERROR_FILE_NOT_FOUND);
}

void LinkCountsOfFiles() {
  struct Case {
    const char* name;
    DWORD links;
  } cases[] = {{"plain.log", 1}, {"linked.log", 2}, {"target.log", 2}};
  for (const Case& c : cases) {
    Context context(c.name);
    HANDLE file = OpenItself(fixture::ScratchPath(c.name), FILE_READ_ATTRIBUTES);
    CHECK(file != INVALID_HANDLE_VALUE, "open: %lu", static_cast<unsigned long>(GetLastError()));
    BY_HANDLE_FILE_INFORMATION info;
    std::memset(&info, 0xcc, sizeof info);
    CHECK(GetFileInformationByHandle(file, &info), "information: %lu", static_cast<unsigned long>(GetLastError()));
    CHECK(info.nNumberOfLinks == c.links, "links %lu", static_cast<unsigned long>(info.nNumberOfLinks));
    CHECK(!(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)),
          "a plain file: attributes 0x%lx", static_cast<unsigned long>(info.dwFileAttributes));
    CloseHandle(file);
  }
}

void SymbolicLinkIsAReparsePoint() {
  std::string path = fixture::ScratchPath("link");
  DWORD byName = GetFileAttributesA(path.c_str());
  CHECK(byName != INVALID_FILE_ATTRIBUTES && (byName & FILE_ATTRIBUTE_REPARSE_POINT) &&
            (byName & FILE_ATTRIBUTE_DIRECTORY),
        "by name: 0x%lx", static_cast<unsigned long>(byName));
  HANDLE link = OpenItself(path, FILE_READ_ATTRIBUTES);
  CHECK(link != INVALID_HANDLE_VALUE, "open the link itself: %lu", static_cast<unsigned long>(GetLastError()));
  BY_HANDLE_FILE_INFORMATION info;
  std::memset(&info, 0, sizeof info);
  CHECK(GetFileInformationByHandle(link, &info), "information: %lu", static_cast<unsigned long>(GetLastError()));
  // Known Wine difference. Windows documents that FILE_FLAG_OPEN_REPARSE_POINT opens the
  // reparse point itself, whose attributes show it; Wine 8 opens what a symbolic link
  // leads to. winsim follows Windows; the uninstaller reads the attributes by name too,
  // which shows the link on both.
  TODO_WINE CHECK(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT, "by handle: 0x%lx",
                  static_cast<unsigned long>(info.dwFileAttributes));
  CloseHandle(link);
}

void TokenUserOfTheProcess() {
  HANDLE token = nullptr;
  CHECK(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token), "OpenProcessToken: %lu",
        static_cast<unsigned long>(GetLastError()));
  DWORD needed = 0xdeadbeef;
  SetLastError(0xdeadbeef);
  CHECK(!GetTokenInformation(token, TokenUser, nullptr, 0, &needed), "size query");
  CHECK_LAST_ERROR(ERROR_INSUFFICIENT_BUFFER);
  CHECK(needed > sizeof(TOKEN_USER) && needed <= sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE, "needed %lu",
        static_cast<unsigned long>(needed));
  alignas(TOKEN_USER) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD length = 0;
  CHECK(GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &length) && length == needed,
        "TokenUser: %lu, length %lu", static_cast<unsigned long>(GetLastError()), static_cast<unsigned long>(length));
  PSID user = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
  CHECK(IsValidSid(user) && GetLengthSid(user) + sizeof(TOKEN_USER) <= length, "a valid SID in the buffer");
  CloseHandle(token);
}

}  // namespace

void FileSecurityChecks() {
  Run("file security: folder created with a descriptor", FolderCreatedWithAProtectedDescriptor);
  Run("file security: descriptor of an existing folder", DescriptorOfAnExistingFolderReplaced);
  Run("file security: folder opened as itself", FolderOpensAsItselfWithBackupSemantics);
  Run("file security: link counts", LinkCountsOfFiles);
  Run("file security: symbolic link", SymbolicLinkIsAReparsePoint);
  Run("file security: token user", TokenUserOfTheProcess);
}

}  // namespace conformance
