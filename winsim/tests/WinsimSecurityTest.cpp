// The simulated security records, folder and file handles and object security keep
// Windows' conventions: record layouts and their errors, what a handle opens and
// reports, the rights a handle needs, and what a protected access list drops.
#include <windows.h>
#include <aclapi.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "WinsimFixture.h"
#include "winsim/control_security.h"

namespace {

namespace sec = winsim::security;

const HANDLE kInvalid = INVALID_HANDLE_VALUE;

// Each test gets its own real folder on the host, and the simulated Windows calls are given host
// paths inside it. m_root ends in a slash, so tests append bare names such as "dir" directly.
class WinsimSecurityTest : public WinsimTest {
 protected:
  void SetUp() override {
    WinsimTest::SetUp();
    // mkdtemp replaces the X characters in place, so the template has to be a writable array, and
    // the folder's real name is only known after the call.
    char folder[] = "/tmp/winsim-security-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    m_root = std::string(folder) + "/";
  }
  void TearDown() override {
    // remove_all deletes symbolic links themselves and does not follow them, so the "link" and
    // "dangling" entries some tests make need no special care.
    std::filesystem::remove_all(m_root);
    WinsimTest::TearDown();
  }
  static HANDLE Open(const std::string& path, DWORD access, DWORD flags) {
    // OPEN_EXISTING means that this helper never creates anything: a missing name gives kInvalid,
    // and the reason is left in GetLastError for the test to read.
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags,
                       nullptr);
  }
  static BY_HANDLE_FILE_INFORMATION Info(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info;
    // Filled with a junk pattern first, so a field that the call leaves unwritten shows up as
    // 0xcccccccc instead of passing for a genuine zero.
    std::memset(&info, 0xcc, sizeof info);
    EXPECT_TRUE(GetFileInformationByHandle(handle, &info));
    return info;
  }
  std::string m_root;
};

TEST_F(WinsimSecurityTest, SidsAndAccessListsHaveWindowsLayoutAndLimits) {
  // The SID holds DWORD sub-authorities that are written through pointers into this buffer, hence
  // the alignment.
  alignas(DWORD) BYTE sid[SECURITY_MAX_SID_SIZE] = {};
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  ASSERT_TRUE(InitializeSid(sid, &nt, 2));
  *GetSidSubAuthority(sid, 0) = SECURITY_BUILTIN_DOMAIN_RID;
  *GetSidSubAuthority(sid, 1) = DOMAIN_ALIAS_RID_ADMINS;
  // Revision 1, two sub-authorities, the six-byte authority with its high byte first (5), then two
  // little-endian DWORDs: 32 and 0x0220 = 544. That makes 8 + 2 * 4 = 16 bytes.
  const BYTE administrators[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};
  EXPECT_EQ(GetLengthSid(sid), 16u);
  EXPECT_EQ(std::memcmp(sid, administrators, sizeof administrators), 0);
  EXPECT_TRUE(EqualSid(sid, const_cast<BYTE*>(administrators)));
  // Here and below, the last error is set to a value no call is expected to produce, so the code
  // checked afterwards must come from the call in between.
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(InitializeSid(sid, &nt, SID_MAX_SUB_AUTHORITIES + 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // Room for exactly one entry: the second does not fit and leaves the list as it was.
  alignas(DWORD) BYTE buffer[sizeof(ACL) + 8 + 16] = {};
  // The ACL header takes 8 bytes. An entry takes 8 bytes of header and mask plus the 16-byte SID,
  // so 24. The buffer's 32 bytes are therefore used up by the first entry.
  auto* acl = reinterpret_cast<PACL>(buffer);
  SetLastError(0xdeadbeef);
  // A size that cannot even hold the ACL header is refused before any entry is considered.
  EXPECT_FALSE(InitializeAcl(acl, sizeof(ACL) - 4, ACL_REVISION));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  ASSERT_TRUE(InitializeAcl(acl, sizeof buffer, ACL_REVISION));
  ASSERT_TRUE(AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE, FILE_ALL_ACCESS, sid));
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(AddAccessAllowedAceEx(acl, ACL_REVISION, 0, FILE_ALL_ACCESS, sid));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALLOTTED_SPACE_EXCEEDED));
  EXPECT_EQ(acl->AceCount, 1);
  // The size 24 and the mask 0x001f01ff (FILE_ALL_ACCESS) are stored low byte first. The SID
  // follows at offset 8 of the entry, which the next comparison checks.
  const BYTE entry[] = {ACCESS_ALLOWED_ACE_TYPE, OBJECT_INHERIT_ACE, 24, 0, 0xff, 0x01, 0x1f, 0x00};
  EXPECT_EQ(std::memcmp(buffer + sizeof(ACL), entry, sizeof entry), 0);
  EXPECT_EQ(std::memcmp(buffer + sizeof(ACL) + 8, administrators, sizeof administrators), 0);
}

TEST_F(WinsimSecurityTest, HandlesOpenWhatIsThereAndReportIt) {
  std::filesystem::create_directory(m_root + "dir");
  { std::ofstream(m_root + "file") << "12345"; }
  // Gives the file a second name, which is why the table below expects two links for "file".
  std::filesystem::create_hard_link(m_root + "file", m_root + "second");
  std::filesystem::create_directory_symlink(m_root + "dir", m_root + "link");
  std::filesystem::create_directory_symlink(m_root + "gone", m_root + "dangling");

  SetLastError(0xdeadbeef);
  EXPECT_EQ(Open(m_root + "dir", READ_CONTROL, 0), kInvalid);  // a folder needs backup semantics
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  SetLastError(0xdeadbeef);
  // Without FILE_FLAG_OPEN_REPARSE_POINT the open follows the link, so the missing target decides
  // the result although the link itself exists.
  EXPECT_EQ(Open(m_root + "dangling", READ_CONTROL, FILE_FLAG_BACKUP_SEMANTICS), kInvalid);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  SetLastError(0xdeadbeef);
  // The name is taken by a file, not a folder, and the answer is still ERROR_ALREADY_EXISTS.
  EXPECT_FALSE(CreateDirectoryA((m_root + "file").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));

  // The two "link" rows differ only in FILE_FLAG_OPEN_REPARSE_POINT: without it the handle is on
  // the target folder, with it on the link, which then reports both the directory and the reparse
  // point attribute. The dangling link has no target to be a directory, so it reports the reparse
  // point alone.
  struct Case {
    const char* name;
    DWORD flags;
    DWORD attributes;
    DWORD links;
  } cases[] = {
      {"dir", FILE_FLAG_BACKUP_SEMANTICS, FILE_ATTRIBUTE_DIRECTORY, 1},
      {"file", 0, FILE_ATTRIBUTE_ARCHIVE, 2},
      {"link", FILE_FLAG_BACKUP_SEMANTICS, FILE_ATTRIBUTE_DIRECTORY, 1},
      {"link", FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
       FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, 1},
      {"dangling", FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, FILE_ATTRIBUTE_REPARSE_POINT, 1},
  };
  for (const Case& c : cases) {
    HANDLE handle = Open(m_root + c.name, FILE_READ_ATTRIBUTES, c.flags);
    ASSERT_NE(handle, kInvalid) << c.name;
    BY_HANDLE_FILE_INFORMATION info = Info(handle);
    EXPECT_EQ(info.dwFileAttributes, c.attributes) << c.name << " " << c.flags;
    // Many Unix file systems count two links for an empty folder; the record has to say 1 whatever
    // the host counts.
    EXPECT_EQ(info.nNumberOfLinks, c.links) << c.name << " " << c.flags;
    EXPECT_TRUE(CloseHandle(handle));
  }

  // A handle keeps naming its object when the name goes elsewhere.
  HANDLE file = Open(m_root + "file", FILE_READ_ATTRIBUTES, 0);
  ASSERT_NE(file, kInvalid);
  // Taken before the rename, while the name and the handle still agree on the object.
  DWORD index = Info(file).nFileIndexLow;
  std::filesystem::rename(m_root + "file", m_root + "moved");
  { std::ofstream(m_root + "file") << "new"; }
  // The name "file" now belongs to a new object of 3 bytes. The unchanged index and the old size
  // of 5 show that the handle is not looked up again by path.
  EXPECT_EQ(Info(file).nFileIndexLow, index);
  EXPECT_EQ(Info(file).nFileSizeLow, 5u);
  EXPECT_TRUE(CloseHandle(file));
  ExpectNothingHeldAndNoFaults();
}

TEST_F(WinsimSecurityTest, SecurityByHandleNeedsItsRightsAndProtectionDropsWhatWasInherited) {
  std::filesystem::create_directory(m_root + "dir");
  alignas(DWORD) BYTE system[SECURITY_MAX_SID_SIZE];
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  ASSERT_TRUE(InitializeSid(system, &nt, 1));
  *GetSidSubAuthority(system, 0) = SECURITY_LOCAL_SYSTEM_RID;
  // Only 8 + 8 + 12 = 28 of these bytes are used by the header and the single entry; the list's
  // recorded size is still the full 64.
  alignas(DWORD) BYTE buffer[64];
  auto* acl = reinterpret_cast<PACL>(buffer);
  ASSERT_TRUE(InitializeAcl(acl, sizeof buffer, ACL_REVISION));
  ASSERT_TRUE(AddAccessAllowedAceEx(acl, ACL_REVISION, 0, FILE_GENERIC_READ, system));

  // READ_CONTROL allows reading the owner and the access list but changing neither, so both
  // SetSecurityInfo calls on this handle must be refused.
  HANDLE readOnly = Open(m_root + "dir", READ_CONTROL, FILE_FLAG_BACKUP_SEMANTICS);
  ASSERT_NE(readOnly, kInvalid);
  EXPECT_EQ(SetSecurityInfo(readOnly, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, acl, nullptr),
            static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(SetSecurityInfo(readOnly, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, system, nullptr, nullptr, nullptr),
            static_cast<DWORD>(ERROR_ACCESS_DENIED));
  PSID owner = reinterpret_cast<PSID>(0x1);
  PSECURITY_DESCRIPTOR block = nullptr;
  // The owner pointer leads into the returned block. The block is thus the one local allocation to
  // free, and owner must not be used after LocalFree.
  ASSERT_EQ(
      GetSecurityInfo(readOnly, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &block),
      static_cast<DWORD>(ERROR_SUCCESS));
  // Revision 1, five sub-authorities, authority 5 and a first sub-authority of 21. The remaining
  // 16 bytes depend on the account and are not compared.
  std::vector<BYTE> expectedOwner = {1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0};  // the process's account
  ASSERT_GE(GetLengthSid(owner), 12u);
  EXPECT_EQ(std::vector<BYTE>(static_cast<BYTE*>(owner), static_cast<BYTE*>(owner) + 12), expectedOwner);
  EXPECT_EQ(winsim::LiveCount(winsim::resource::kLocalMemory), 1);
  LocalFree(block);
  EXPECT_TRUE(CloseHandle(readOnly));

  HANDLE writable = Open(m_root + "dir", READ_CONTROL | WRITE_DAC, FILE_FLAG_BACKUP_SEMANTICS);
  ASSERT_NE(writable, kInvalid);
  // Setting a list without protection keeps the inherited entries, and they come after the ones
  // that were set.
  std::vector<sec::Ace> inherited = sec::DefaultDescriptor().dacl;
  std::vector<sec::Ace> expected = {{sec::kSystem, FILE_GENERIC_READ, 0}};
  expected.insert(expected.end(), inherited.begin(), inherited.end());
  ASSERT_EQ(SetSecurityInfo(writable, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, acl, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(sec::DescriptorOf(m_root + "dir"), (sec::Descriptor{sec::kDefaultProcessUser, false, expected}));
  // The same list is set again, now protected: the inherited entries go, and the system entry
  // appears once because setting replaces the earlier entry instead of adding to it.
  ASSERT_EQ(SetSecurityInfo(writable, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, acl, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(sec::DescriptorOf(m_root + "dir"),
            (sec::Descriptor{sec::kDefaultProcessUser, true, {{sec::kSystem, FILE_GENERIC_READ, 0}}}));
  // The system entry grants only read access, so it makes no writer. The process account is
  // reported although no entry names it; it is the owner.
  EXPECT_EQ(sec::Writers(m_root + "dir"), std::vector<std::string>{sec::kDefaultProcessUser});
  EXPECT_TRUE(CloseHandle(writable));
  ExpectNothingHeldAndNoFaults();
}

TEST_F(WinsimSecurityTest, TheTokenTellsTheProcessAccount) {
  sec::SetProcessUser("S-1-5-21-7-8-9-1004");
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  EXPECT_EQ(winsim::LiveCount(winsim::resource::kToken), 1);
  DWORD needed = 0;
  // Room for the structure but not for the SID behind it, so the call must fail and report the
  // full size.
  BYTE small[sizeof(TOKEN_USER)];
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(GetTokenInformation(token, TokenUser, small, sizeof small, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // The account has five sub-authorities (21, 7, 8, 9, 1004), so its SID takes 8 + 4 * 5 = 28
  // bytes after the structure.
  EXPECT_EQ(needed, sizeof(TOKEN_USER) + 8 + 4 * 5);
  alignas(TOKEN_USER) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &needed));
  PSID user = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
  // The SID is stored in the caller's own buffer right behind the structure, so it lives as long
  // as the buffer and is not freed separately.
  EXPECT_EQ(user, buffer + sizeof(TOKEN_USER));
  EXPECT_EQ(*GetSidSubAuthority(user, 4), 1004u);
  EXPECT_TRUE(CloseHandle(token));
  ExpectNothingHeldAndNoFaults();
}

}  // namespace
