// The simulated file system keeps Windows' rules: where Windows paths lie, what each
// disposition of CreateFileW does, the access check of each call against the calling
// thread's token (owner, allow and deny entries in order, generic rights, what the folder
// above allows), what new objects inherit, share modes between handles, and what a
// rename, a deletion, a listing and a copy need and do.
#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "DriveFixture.h"
#include "winsim/console_capture.h"

namespace {

namespace sec = winsim::security;

// Both files and folders made below inherit an entry with these flags. A new folder's copy keeps
// the two flags and so passes the entry further down, while a new file's copy drops them. That is
// why the expected lists pair `INHERITED_ACE | kToAll` for a folder with plain `INHERITED_ACE` for
// a file.
const BYTE kToAll = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
const HANDLE kInvalid = INVALID_HANDLE_VALUE;
// The error that a failure plan makes a call fail with (ERROR_DISK_FULL).
const DWORD kPlanned = 112;

// Names the instances of a parameterised test after their cases.
struct CaseName {
  // Any case type with a `name` member will do, so one functor serves each suite here. GoogleTest
  // makes the result part of the test's name, so a name has to be unique within its suite and hold
  // only letters, digits and underscores.
  template <typename Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    return info.param.name;
  }
};

// Only the entries given, protected; owned by SYSTEM unless told otherwise.
sec::Descriptor Only(std::vector<sec::Ace> dacl, const std::string& owner = sec::kSystem) {
  // The members are the owner, the protected flag and the entries, in that order. The flag is true
  // here, whereas a descriptor that a new object inherits is expected with false in the same
  // place.
  return {owner, true, std::move(dacl)};
}
// The type, the fourth member, keeps its default here, which the tests count on to mean an allow
// entry; Deny has to name its type.
sec::Ace Allow(const std::string& sid, ACCESS_MASK mask, BYTE flags = 0) { return {sid, mask, flags}; }
sec::Ace Deny(const std::string& sid, ACCESS_MASK mask, BYTE flags = 0) {
  return {sid, mask, flags, ACCESS_DENIED_ACE_TYPE};
}

// CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS, so that is the default, and
// tests that open plain files pass 0 instead. The default share mode leaves out FILE_SHARE_DELETE
// on purpose: the test that renames a held folder needs a handle that does not share deletion.
HANDLE Open(const std::wstring& path, DWORD access, DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE,
            DWORD disposition = OPEN_EXISTING, DWORD flags = FILE_FLAG_BACKUP_SEMANTICS) {
  return CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

// The last error of a call that is to fail, or 0 when it succeeded (its handle closed).
DWORD ErrorOfOpen(HANDLE handle) {
  // The last error is read before anything else is called, since a later call could replace it.
  if (handle == kInvalid) return GetLastError();
  CloseHandle(handle);
  return 0;
}
DWORD ErrorOf(BOOL result) { return result ? 0 : GetLastError(); }

using WinsimFilesTest = DriveTest;

TEST_F(WinsimFilesTest, WindowsPathsLieOnTheMappedDriveAsWindowsFindsThem) {
  // Only these two folders exist on the host. A step that exists comes back in the host's
  // spelling, so `Apps` turns into `APPS`, and `ä` finds `Ä` as well. A last step that does not
  // exist, such as `Tolmaric`, comes back as the path spells it.
  std::filesystem::create_directory(m_root + "APPS");
  std::filesystem::create_directory(m_root + "\xC3\x84pfel");  // Äpfel
  struct Case {
    const wchar_t* path;
    std::string host;  // below the root; "-" for a path that names nothing here
  } cases[] = {
      {L"C:\\Apps\\Tolmaric", "APPS/Tolmaric"},
      {L"c:/apps/Tolmaric", "APPS/Tolmaric"},
      {L"C:\\Apps\\.\\..\\Apps\\\\Tolmaric. . ", "APPS/Tolmaric"},
      {L"C:\\Apps\\Tolmaric\\", "APPS/Tolmaric"},
      {L"C:\\Apps.\\Tolmaric", "APPS/Tolmaric"},            // a step's single trailing dot goes
      {L"\\\\?\\C:\\Apps\\Tolmaric. ", "APPS/Tolmaric. "},  // the prefix keeps the name as it is
      {L"C:\\\u00e4PFEL\\x", "\xC3\x84pfel/x"},
      {L"C:\\a & b ^ % ! ( ) ; , = c", "a & b ^ % ! ( ) ; , = c"},
      {L"C:\\", ""},
      {L"D:\\Apps", "-"},
      {L"C:Apps", "-"},
      {L"C:\\Apps\\a<b", "-"},
      {L"C:\\Apps\\a?", "-"},
  };
  for (const Case& c : cases) {
    // The dash keeps two cases apart that would both look empty: `C:\` has "" below the root and
    // so expects m_root itself, while `D:\Apps` has "-" and expects an empty host path.
    std::string expected = c.host == "-" ? std::string() : m_root + c.host;
    EXPECT_EQ(Host(c.path), expected) << winsim::console::Utf8(c.path);
  }
  // Here and below the last error is first set to a value that none of the checks expects, so an
  // error left over from an earlier call cannot pass for the one under test.
  SetLastError(0xdeadbeef);
  EXPECT_EQ(GetFileAttributesW(L"D:\\Apps"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  SetLastError(0xdeadbeef);
  // A path on an unmapped drive and a name with a forbidden character both have no host path, yet
  // the caller is told different errors: ERROR_PATH_NOT_FOUND for the first and ERROR_INVALID_NAME
  // for this one.
  EXPECT_FALSE(CreateDirectoryW(L"C:\\Apps\\a|b", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
  EXPECT_EQ(GetFileAttributesW(L"c:\\apps"), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  ExpectNothingHeldAndNoFaults();
}

// Each case is run against the same name, once with and once without a file of known bytes there,
// and checks three things: whether a handle comes back, which last error is left, and what the
// file holds afterwards.
TEST_F(WinsimFilesTest, EachDispositionOpensOrCreatesAsOnWindows) {
  struct Case {
    const char* name;
    DWORD disposition;
    bool exists;
    DWORD error;      // of a refusal; 0 when a handle comes back
    DWORD lastError;  // after a success
    std::string bytes;
  } cases[] = {
      {"CreateNewOfANewFile", CREATE_NEW, false, 0, ERROR_SUCCESS, ""},
      {"CreateNewOfAFileThatIsThere", CREATE_NEW, true, ERROR_FILE_EXISTS, 0, "earlier"},
      {"CreateAlwaysOfANewFile", CREATE_ALWAYS, false, 0, ERROR_SUCCESS, ""},
      {"CreateAlwaysEmptiesAFileThatIsThere", CREATE_ALWAYS, true, 0, ERROR_ALREADY_EXISTS, ""},
      {"OpenExistingOfAMissingFile", OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, 0, "-"},
      {"OpenExistingKeepsTheBytes", OPEN_EXISTING, true, 0, ERROR_SUCCESS, "earlier"},
      {"OpenAlwaysOfAFileThatIsThere", OPEN_ALWAYS, true, 0, ERROR_ALREADY_EXISTS, "earlier"},
      {"OpenAlwaysOfANewFile", OPEN_ALWAYS, false, 0, ERROR_SUCCESS, ""},
      {"TruncateExisting", TRUNCATE_EXISTING, true, 0, ERROR_SUCCESS, ""},
      {"TruncateExistingOfAMissingFile", TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, 0, "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears away what the case before left, so that `exists` alone decides the starting state.
    // Removing a file that is not there is no error for this function.
    std::filesystem::remove(Host(L"C:\\file"));
    if (c.exists) PlantFile(L"C:\\file", sec::DefaultDescriptor(), "earlier");
    SetLastError(0xdeadbeef);
    HANDLE file = Open(L"C:\\file", GENERIC_WRITE, 0, c.disposition, 0);
    if (c.error != 0) {
      EXPECT_EQ(file, kInvalid);
      EXPECT_EQ(GetLastError(), c.error);
    } else {
      ASSERT_NE(file, kInvalid);
      // The last error matters after a success too: CREATE_ALWAYS and OPEN_ALWAYS report
      // ERROR_ALREADY_EXISTS when the file was there, and ERROR_SUCCESS when they made it. A call
      // that left the last error alone would fail here.
      EXPECT_EQ(GetLastError(), c.lastError);
      EXPECT_TRUE(CloseHandle(file));
    }
    // A dash means that no file may exist afterwards, so a refused OPEN_EXISTING must not have
    // made one. Otherwise the bytes are compared: "earlier" after CREATE_NEW shows that the
    // refusal left the file as it was, and "" after TRUNCATE_EXISTING shows that it was emptied.
    EXPECT_EQ(c.bytes == "-" ? !Exists(L"C:\\file") : Bytes(L"C:\\file") == c.bytes, true);
  }
  // A missing folder on the way gives ERROR_PATH_NOT_FOUND, unlike a missing last step, which
  // gives ERROR_FILE_NOT_FOUND in the cases above.
  SetLastError(0xdeadbeef);
  EXPECT_EQ(Open(L"C:\\missing\\file", GENERIC_WRITE, 0, CREATE_NEW, 0), kInvalid);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  std::filesystem::create_directory(Host(L"C:\\folder"));
  // These dispositions cannot be used on a folder that is there, even with
  // FILE_FLAG_BACKUP_SEMANTICS, which Open passes by default. The exact error is left open; the
  // test only insists that the call set one.
  for (DWORD disposition : {CREATE_NEW, CREATE_ALWAYS, TRUNCATE_EXISTING}) {
    SetLastError(0xdeadbeef);
    EXPECT_EQ(Open(L"C:\\folder", GENERIC_READ, 0, disposition), kInvalid) << disposition;
    EXPECT_NE(GetLastError(), 0xdeadbeefu);
  }
  ExpectNothingHeldAndNoFaults();
}

TEST_F(WinsimFilesTest, FilesAreWrittenReadAndMeasuredThroughTheirRights) {
  HANDLE file = Open(L"C:\\data.bin", GENERIC_WRITE, 0, CREATE_NEW, 0);
  ASSERT_NE(file, kInvalid);
  DWORD done = 0xdeadbeef;
  ASSERT_TRUE(WriteFile(file, "12345", 5, &done, nullptr));
  EXPECT_EQ(done, 5u);
  BYTE buffer[8];
  SetLastError(0xdeadbeef);
  // The buffer has room and the file has bytes, so the missing right is the only reason for the
  // refusal.
  EXPECT_FALSE(ReadFile(file, buffer, sizeof buffer, &done, nullptr));  // no FILE_READ_DATA
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  LARGE_INTEGER size;
  // The size can be had through a handle that may not read the data.
  ASSERT_TRUE(GetFileSizeEx(file, &size));
  EXPECT_EQ(size.QuadPart, 5);
  ASSERT_TRUE(CloseHandle(file));

  // The upper-case spelling has to reach the file created as `data.bin`.
  file = Open(L"C:\\DATA.BIN", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
  ASSERT_NE(file, kInvalid);
  // Eight bytes are asked for and five are there, so the read succeeds with `done` at 5. The text
  // is built from that count because nothing ends the buffer with a zero.
  ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), done), "12345");
  ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(done, 0u);  // the end: TRUE with no bytes
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(WriteFile(file, "x", 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ASSERT_TRUE(CloseHandle(file));
  // The count takes in the refused call as well: one write that succeeded through the first handle
  // and one that the reading handle was denied. It has to be checked before the writes below add
  // to it.
  EXPECT_EQ(winsim::CallCount("WriteFile"), 2u);
  // The plan applies to the next WriteFile only, so the same call succeeds when it is repeated.
  // The final "123456" holds a single 6, which shows that the failed call wrote nothing.
  winsim::FailCall("WriteFile", kPlanned);
  // FILE_APPEND_DATA without FILE_WRITE_DATA makes a write go to the end of the file. A newly
  // opened handle would otherwise start at the first byte and turn "12345" into "62345".
  file = Open(L"C:\\data.bin", FILE_APPEND_DATA, 0, OPEN_EXISTING, 0);
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(WriteFile(file, "6", 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(kPlanned));
  ASSERT_TRUE(WriteFile(file, "6", 1, &done, nullptr));  // appended
  ASSERT_TRUE(CloseHandle(file));
  EXPECT_EQ(Bytes(L"C:\\data.bin"), "123456");
  ExpectNothingHeldAndNoFaults();
}

// One open of `C:\folder\file` by the standard user. The test adds an entry of its own to each
// list, so an empty `object` still grants SYNCHRONIZE, and an empty `folder` still lets the user
// list the folder.
struct AccessCase {
  const char* name;
  std::vector<sec::Ace> object;  // the file's entries (owner SYSTEM unless ownedByCaller)
  std::vector<sec::Ace> folder;  // the folder's that holds it
  bool ownedByCaller;
  ACCESS_MASK desired;
  bool granted;
};
// GoogleTest finds this overload through the namespace of the case type and prints the name when a
// test fails, instead of the raw bytes of the struct. It has to stay in the same namespace as the
// type.
void PrintTo(const AccessCase& c, std::ostream* out) { *out << c.name; }

// The parameter comes in through WithParamInterface because DriveTest already derives from
// testing::Test; TestWithParam would bring in a second one.
class WinsimAccessCheckTest : public DriveTest, public testing::WithParamInterface<AccessCase> {};

// The standard user opens a file; SYNCHRONIZE and FILE_READ_ATTRIBUTES, which CreateFileW
// always asks for, are granted by the folder's FILE_LIST_DIRECTORY for Everyone.
TEST_P(WinsimAccessCheckTest, AnOpenIsGrantedExactlyWhatTheEntriesAllow) {
  const AccessCase& c = GetParam();
  std::vector<sec::Ace> folder = c.folder;
  // The test's own entries go last, behind those of the case. Entries are read in order, so one
  // placed in front could decide a right before the case's entries are reached.
  folder.push_back(Allow(sec::kEveryone, FILE_LIST_DIRECTORY | SYNCHRONIZE));
  PlantFolder(L"C:\\folder", Only(folder));
  std::vector<sec::Ace> object = c.object;
  object.push_back(Allow(sec::kEveryone, SYNCHRONIZE));
  PlantFile(L"C:\\folder\\file", Only(object, c.ownedByCaller ? sec::kStandardUser : sec::kSystem));
  // The token needs a named object: a temporary would be gone at the end of the statement, and the
  // open below would run as the process's own user.
  sec::ThreadToken user(sec::StandardUserToken());
  SetLastError(0xdeadbeef);
  HANDLE file =
      Open(L"C:\\folder\\file", c.desired, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, 0);
  EXPECT_EQ(file != kInvalid, c.granted);
  if (file == kInvalid) {
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  } else {
    EXPECT_TRUE(CloseHandle(file));
  }
  ExpectNothingHeldAndNoFaults();
}

// Two cases hold the same two entries in opposite order, and the first entry that decides a right
// wins. With the deny in front, FILE_WRITE_DATA is refused; with the allow in front it is granted
// before the deny is read. An owner has READ_CONTROL and WRITE_DAC without any entry and in spite
// of a deny, but not WRITE_OWNER. DELETE can come from the file or from FILE_DELETE_CHILD on its
// folder, and GENERIC_WRITE does not include it.
INSTANTIATE_TEST_SUITE_P(
    Entries, WinsimAccessCheckTest,
    testing::Values(
        AccessCase{"NoEntryNoRight", {}, {}, false, FILE_READ_DATA, false},
        AccessCase{
            "AnAllowEntryOfAGroupOfTheToken", {Allow(sec::kUsers, FILE_READ_DATA)}, {}, false, FILE_READ_DATA, true},
        AccessCase{"AnEntryOfAGroupTheTokenIsNotIn",
                   {Allow(sec::kAdministrators, FILE_ALL_ACCESS)},
                   {},
                   false,
                   FILE_READ_DATA,
                   false},
        AccessCase{"EveryRightAskedMustBeGranted",
                   {Allow(sec::kUsers, FILE_READ_DATA)},
                   {},
                   false,
                   FILE_READ_DATA | FILE_WRITE_DATA,
                   false},
        AccessCase{"ADenyBeforeAnAllowRefuses",
                   {Deny(sec::kEveryone, FILE_WRITE_DATA), Allow(sec::kUsers, FILE_ALL_ACCESS)},
                   {},
                   false,
                   FILE_WRITE_DATA,
                   false},
        AccessCase{"AnAllowBeforeADenyGrants",
                   {Allow(sec::kUsers, FILE_ALL_ACCESS), Deny(sec::kEveryone, FILE_WRITE_DATA)},
                   {},
                   false,
                   FILE_WRITE_DATA,
                   true},
        AccessCase{"ADenyOfOtherRightsRefusesNothingElse",
                   {Deny(sec::kEveryone, DELETE), Allow(sec::kUsers, FILE_GENERIC_READ)},
                   {},
                   false,
                   GENERIC_READ,
                   true},
        AccessCase{
            "GenericRightsInAnEntryAreMapped", {Allow(sec::kUsers, GENERIC_WRITE)}, {}, false, FILE_WRITE_DATA, true},
        AccessCase{"GenericWriteGivesNoDelete", {Allow(sec::kUsers, GENERIC_WRITE)}, {}, false, DELETE, false},
        AccessCase{
            "GenericRightsAskedForAreMapped", {Allow(sec::kUsers, FILE_GENERIC_READ)}, {}, false, GENERIC_READ, true},
        AccessCase{"AnInheritOnlyEntryDoesNotApply",
                   {Allow(sec::kUsers, FILE_ALL_ACCESS, kToAll | INHERIT_ONLY_ACE)},
                   {},
                   false,
                   FILE_READ_DATA,
                   false},
        AccessCase{"TheOwnerMayReadAndWriteTheDescriptor", {}, {}, true, READ_CONTROL | WRITE_DAC, true},
        AccessCase{"TheOwnerGetsNoOtherRight", {}, {}, true, WRITE_OWNER, false},
        AccessCase{"ADenyCannotTakeTheOwnersRights", {Deny(sec::kEveryone, WRITE_DAC)}, {}, true, WRITE_DAC, true},
        AccessCase{
            "DeleteThroughTheFoldersDeleteChild", {}, {Allow(sec::kUsers, FILE_DELETE_CHILD)}, false, DELETE, true},
        AccessCase{
            "DeleteChildGivesNoOtherRight", {}, {Allow(sec::kUsers, FILE_DELETE_CHILD)}, false, WRITE_DAC, false},
        AccessCase{
            "MaximumAllowedGetsWhatThereIs", {Allow(sec::kUsers, FILE_READ_DATA)}, {}, false, MAXIMUM_ALLOWED, true}),
    CaseName());

// Both files have the same single entry, for SYNCHRONIZE, and both opens ask for no access of
// their own. FILE_READ_ATTRIBUTES, which CreateFileW adds, can then come only from
// FILE_LIST_DIRECTORY on the folder. `C:\folder` grants that and the open succeeds; `C:\closed`
// does not and it is refused.
TEST_F(WinsimFilesTest, TheAttributesAreTheFoldersToShowWithoutAnyEntryOfTheFile) {
  PlantFolder(L"C:\\folder", Only({Allow(sec::kUsers, FILE_LIST_DIRECTORY | SYNCHRONIZE)}));
  PlantFile(L"C:\\folder\\file", Only({Allow(sec::kUsers, SYNCHRONIZE)}));
  PlantFolder(L"C:\\closed", Only({Allow(sec::kUsers, SYNCHRONIZE)}));
  PlantFile(L"C:\\closed\\file", Only({Allow(sec::kUsers, SYNCHRONIZE)}));
  sec::ThreadToken user(sec::StandardUserToken());
  EXPECT_EQ(ErrorOfOpen(Open(L"C:\\folder\\file", 0, 0, OPEN_EXISTING, 0)), 0u);
  EXPECT_EQ(ErrorOfOpen(Open(L"C:\\closed\\file", 0, 0, OPEN_EXISTING, 0)), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ExpectNothingHeldAndNoFaults();
}

// `parentEntry` is the one entry under test; the two lists are the complete lists expected on the
// children, so an extra entry fails the test just as a missing one does.
struct InheritanceCase {
  const char* name;
  sec::Ace parentEntry;
  std::vector<sec::Ace> folder;  // what a new folder in it gets
  std::vector<sec::Ace> file;    // what a new file in it gets
};
void PrintTo(const InheritanceCase& c, std::ostream* out) { *out << c.name; }

class WinsimInheritanceTest : public DriveTest, public testing::WithParamInterface<InheritanceCase> {};

// The standard user creates a folder and a file in a folder with one entry besides its
// own; the new objects carry what that entry passes on, as Windows' inheritance rules say.
TEST_P(WinsimInheritanceTest, NewObjectsInheritWhatTheirFolderPassesOn) {
  const InheritanceCase& c = GetParam();
  // The entry for Users lets the standard user create both children. It has no inheritance flags,
  // so it is not passed on, and what the children hold can come only from `parentEntry`.
  PlantFolder(L"C:\\parent", Only({Allow(sec::kUsers, FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY), c.parentEntry}));
  sec::ThreadToken user(sec::StandardUserToken());
  ASSERT_TRUE(CreateDirectoryW(L"C:\\parent\\folder", nullptr)) << GetLastError();
  // GENERIC_WRITE is granted although most cases leave the user no such right in the new file's
  // list: the entries a file is born with do not limit the handle that creates it.
  HANDLE file = Open(L"C:\\parent\\file", GENERIC_WRITE, 0, CREATE_NEW, 0);
  ASSERT_NE(file, kInvalid);
  EXPECT_TRUE(CloseHandle(file));
  // The whole descriptor is compared. The creator has become the owner, and the protected flag is
  // false, since the list was inherited and stays open to later changes from above.
  EXPECT_EQ(sec::DescriptorOf(Host(L"C:\\parent\\folder")), (sec::Descriptor{sec::kStandardUser, false, c.folder}));
  EXPECT_EQ(sec::DescriptorOf(Host(L"C:\\parent\\file")), (sec::Descriptor{sec::kStandardUser, false, c.file}));
  ExpectNothingHeldAndNoFaults();
}

const ACCESS_MASK kRead = FILE_GENERIC_READ;
// An entry for files only still has to travel through folders, so a new folder keeps it with
// INHERIT_ONLY_ACE: it does not apply there but reaches files further down.
// NO_PROPAGATE_INHERIT_ACE clears the flags at the first level, so the entry applies to the child
// and stops. An entry for kCreatorOwner becomes two on a folder: one that names the actual creator
// and applies there, and an inherit-only one that still says kCreatorOwner, for the creators of
// later children. A file gets just the first.
INSTANTIATE_TEST_SUITE_P(
    Flags, WinsimInheritanceTest,
    testing::Values(InheritanceCase{"ToFilesAndFolders",
                                    Allow(sec::kSystem, kRead, kToAll),
                                    {Allow(sec::kSystem, kRead, INHERITED_ACE | kToAll)},
                                    {Allow(sec::kSystem, kRead, INHERITED_ACE)}},
                    InheritanceCase{"ToFilesOnlyPassesThroughFolders",
                                    Allow(sec::kSystem, kRead, OBJECT_INHERIT_ACE),
                                    {Allow(sec::kSystem, kRead, INHERITED_ACE | INHERIT_ONLY_ACE | OBJECT_INHERIT_ACE)},
                                    {Allow(sec::kSystem, kRead, INHERITED_ACE)}},
                    InheritanceCase{"ToFoldersOnly",
                                    Allow(sec::kSystem, kRead, CONTAINER_INHERIT_ACE),
                                    {Allow(sec::kSystem, kRead, INHERITED_ACE | CONTAINER_INHERIT_ACE)},
                                    {}},
                    InheritanceCase{"InheritOnlyAppliesToTheChildren",
                                    Allow(sec::kSystem, kRead, kToAll | INHERIT_ONLY_ACE),
                                    {Allow(sec::kSystem, kRead, INHERITED_ACE | kToAll)},
                                    {Allow(sec::kSystem, kRead, INHERITED_ACE)}},
                    InheritanceCase{"NoPropagationStopsAtTheChildren",
                                    Allow(sec::kSystem, kRead, kToAll | NO_PROPAGATE_INHERIT_ACE),
                                    {Allow(sec::kSystem, kRead, INHERITED_ACE)},
                                    {Allow(sec::kSystem, kRead, INHERITED_ACE)}},
                    InheritanceCase{"NoPropagationToFilesSkipsTheFolders",
                                    Allow(sec::kSystem, kRead, OBJECT_INHERIT_ACE | NO_PROPAGATE_INHERIT_ACE),
                                    {},
                                    {Allow(sec::kSystem, kRead, INHERITED_ACE)}},
                    InheritanceCase{"NotInheritable", Allow(sec::kSystem, kRead, 0), {}, {}},
                    InheritanceCase{"CreatorOwnerBecomesTheCreator",
                                    Allow(sec::kCreatorOwner, GENERIC_ALL, kToAll | INHERIT_ONLY_ACE),
                                    {Allow(sec::kStandardUser, GENERIC_ALL, INHERITED_ACE),
                                     Allow(sec::kCreatorOwner, GENERIC_ALL, INHERITED_ACE | INHERIT_ONLY_ACE | kToAll)},
                                    {Allow(sec::kStandardUser, GENERIC_ALL, INHERITED_ACE)}},
                    InheritanceCase{"ADenyIsInheritedAsADeny",
                                    Deny(sec::kUsers, DELETE, kToAll),
                                    {Deny(sec::kUsers, DELETE, INHERITED_ACE | kToAll)},
                                    {Deny(sec::kUsers, DELETE, INHERITED_ACE)}}),
    CaseName());

// The same access list is given to two new folders, first unprotected and then protected, below a
// parent that has an inheritable entry. Only the first folder may pick that entry up.
TEST_F(WinsimFilesTest, AGivenDescriptorComesFirstAndProtectionKeepsTheFoldersOut) {
  PlantFolder(L"C:\\parent", Only({Allow(sec::kAdministrators, FILE_ALL_ACCESS, kToAll)}));
  // The array is aligned because an access list must start on a DWORD boundary, which a plain BYTE
  // array does not promise. It has room to spare: 8 bytes of list header, 8 for the entry's header
  // and mask, and 16 for a SID with two sub-authorities make 32 of the 64.
  alignas(DWORD) BYTE acl[64];
  alignas(DWORD) BYTE users[SECURITY_MAX_SID_SIZE];
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  // InitializeSid sets the authority and the number of sub-authorities but not their values, so
  // both must be filled in before the SID is used.
  ASSERT_TRUE(InitializeSid(users, &nt, 2));
  *GetSidSubAuthority(users, 0) = SECURITY_BUILTIN_DOMAIN_RID;
  *GetSidSubAuthority(users, 1) = DOMAIN_ALIAS_RID_USERS;
  ASSERT_TRUE(InitializeAcl(reinterpret_cast<PACL>(acl), sizeof acl, ACL_REVISION));
  ASSERT_TRUE(AddAccessDeniedAceEx(reinterpret_cast<PACL>(acl), ACL_REVISION, 0, DELETE, users));
  SECURITY_DESCRIPTOR descriptor;
  // This form of descriptor holds a pointer to the list and no copy, so `acl` has to stay alive
  // and unchanged until both folders have been made.
  ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, reinterpret_cast<PACL>(acl), FALSE));
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, &descriptor, FALSE};
  ASSERT_TRUE(CreateDirectoryW(L"C:\\parent\\given", &attributes));
  // The first argument after the descriptor says which control bits may change and the second
  // gives their values. Nothing else changes, so the two folders differ by this bit alone.
  ASSERT_TRUE(SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED));
  ASSERT_TRUE(CreateDirectoryW(L"C:\\parent\\protected", &attributes));
  const sec::Ace denied = Deny(sec::kUsers, DELETE);
  // The given entry comes first, without INHERITED_ACE, and the parent's entry follows it. The
  // descriptor names no owner, so the creating process's user becomes the owner of both folders.
  EXPECT_EQ(sec::DescriptorOf(Host(L"C:\\parent\\given")),
            (sec::Descriptor{sec::kDefaultProcessUser,
                             false,
                             {denied, Allow(sec::kAdministrators, FILE_ALL_ACCESS, INHERITED_ACE | kToAll)}}));
  EXPECT_EQ(sec::DescriptorOf(Host(L"C:\\parent\\protected")),
            (sec::Descriptor{sec::kDefaultProcessUser, true, {denied}}));
  ExpectNothingHeldAndNoFaults();
}

// C:\top holds `sub` with a file in it, and `kept` with a protected list. Replacing the list of
// C:\top has to rewrite the inherited entries two levels down and leave `kept` alone.
TEST_F(WinsimFilesTest, ANewAccessListOfAFolderReachesWhatItHoldsUnlessProtected) {
  PlantFolder(L"C:\\top", MadeInTheRootBy(sec::kAdministrators));
  ASSERT_TRUE(CreateDirectoryW(L"C:\\top\\sub", nullptr));
  HANDLE created = Open(L"C:\\top\\sub\\file", GENERIC_WRITE, 0, CREATE_NEW, 0);
  ASSERT_TRUE(CloseHandle(created));
  ASSERT_TRUE(CreateDirectoryW(L"C:\\top\\kept", nullptr));
  // Only marks the descriptor as protected, and that flag is what has to keep the new list out.
  sec::Descriptor kept = Only({Allow(sec::kUsers, kRead)}, sec::kDefaultProcessUser);
  sec::SetDescriptor(Host(L"C:\\top\\kept"), kept);
  // Makes sure that the standard user can delete the file to begin with. Without this check the
  // EXPECT_FALSE further down could hold without any change having reached the file.
  ASSERT_TRUE(sec::Grants(Host(L"C:\\top\\sub\\file"), sec::StandardUserToken(), DELETE));

  alignas(DWORD) BYTE acl[64];
  alignas(DWORD) BYTE system[SECURITY_MAX_SID_SIZE];
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  ASSERT_TRUE(InitializeSid(system, &nt, 1));
  *GetSidSubAuthority(system, 0) = SECURITY_LOCAL_SYSTEM_RID;
  ASSERT_TRUE(InitializeAcl(reinterpret_cast<PACL>(acl), sizeof acl, ACL_REVISION));
  ASSERT_TRUE(AddAccessAllowedAceEx(reinterpret_cast<PACL>(acl), ACL_REVISION, kToAll, FILE_ALL_ACCESS, system));
  // WRITE_DAC is all that the handle needs, because only the access list is replaced; the owner is
  // left as it is.
  HANDLE top = Open(L"C:\\top", WRITE_DAC);
  ASSERT_NE(top, kInvalid);
  // PROTECTED_DACL_SECURITY_INFORMATION cuts C:\top off from the drive root. Otherwise the root's
  // inheritable entries would be added to the new list and would show up in the exact comparisons
  // below.
  ASSERT_EQ(SetSecurityInfo(top, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, reinterpret_cast<PACL>(acl), nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_TRUE(CloseHandle(top));
  // The old inherited entries are replaced and not added to, so a single entry is left. The
  // folder's copy keeps the flags that carry it on to the file, and the file's copy has lost them.
  EXPECT_EQ(sec::DescriptorOf(Host(L"C:\\top\\sub")).dacl,
            (std::vector<sec::Ace>{Allow(sec::kSystem, FILE_ALL_ACCESS, INHERITED_ACE | kToAll)}));
  EXPECT_EQ(sec::DescriptorOf(Host(L"C:\\top\\sub\\file")).dacl,
            (std::vector<sec::Ace>{Allow(sec::kSystem, FILE_ALL_ACCESS, INHERITED_ACE)}));
  EXPECT_FALSE(sec::Grants(Host(L"C:\\top\\sub\\file"), sec::StandardUserToken(), DELETE));
  EXPECT_EQ(sec::DescriptorOf(Host(L"C:\\top\\kept")), kept);
  ExpectNothingHeldAndNoFaults();
}

TEST_F(WinsimFilesTest, TheOwnerCanBeOnlyWhatTheTokenMayName) {
  // Everyone has full access, so either caller can open the folder with WRITE_OWNER. A refusal can
  // then come only from the rule about which owner a token may name.
  PlantFolder(L"C:\\folder", Only({Allow(sec::kEveryone, FILE_ALL_ACCESS)}));
  alignas(DWORD) BYTE administrators[SECURITY_MAX_SID_SIZE];
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  ASSERT_TRUE(InitializeSid(administrators, &nt, 2));
  *GetSidSubAuthority(administrators, 0) = SECURITY_BUILTIN_DOMAIN_RID;
  *GetSidSubAuthority(administrators, 1) = DOMAIN_ALIAS_RID_ADMINS;
  // SetSecurityInfo returns its error as a value and not through the last error, so closing the
  // handle before the return cannot disturb the result.
  auto setOwner = [&] {
    HANDLE folder = Open(L"C:\\folder", WRITE_OWNER);
    DWORD result =
        SetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, administrators, nullptr, nullptr, nullptr);
    CloseHandle(folder);
    return result;
  };
  // The standard user's token does not hold the Administrators group, so it may not name that
  // group as owner, whatever the folder grants. The same call without this token succeeds below.
  sec::RunAs(sec::StandardUserToken(), [&] { EXPECT_EQ(setOwner(), static_cast<DWORD>(ERROR_INVALID_OWNER)); });
  // The refused attempt must have left the owner that Only set.
  EXPECT_EQ(sec::DescriptorOf(Host(L"C:\\folder")).owner, sec::kSystem);
  EXPECT_EQ(setOwner(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(sec::DescriptorOf(Host(L"C:\\folder")).owner, sec::kAdministrators);
  ExpectNothingHeldAndNoFaults();
}

// `heldAccess` and `heldShare` belong to the handle that is opened first and stays open; `access`
// and `share` belong to the second one.
struct ShareCase {
  const char* name;
  DWORD heldAccess;
  DWORD heldShare;
  DWORD access;
  DWORD share;
  bool opens;
};
void PrintTo(const ShareCase& c, std::ostream* out) { *out << c.name; }

class WinsimShareModeTest : public DriveTest, public testing::WithParamInterface<ShareCase> {};

// The check runs both ways: the second handle's access must be covered by what the first one
// shares, and the first one's access by what the second shares. The file's own descriptor lets
// both in, so a refusal can only be a sharing violation.
TEST_P(WinsimShareModeTest, ASecondHandleOpensOnlyWhereTheSharesAllowIt) {
  const ShareCase& c = GetParam();
  PlantFile(L"C:\\file", sec::DefaultDescriptor());
  HANDLE held = Open(L"C:\\file", c.heldAccess, c.heldShare, OPEN_EXISTING, 0);
  ASSERT_NE(held, kInvalid);
  SetLastError(0xdeadbeef);
  HANDLE second = Open(L"C:\\file", c.access, c.share, OPEN_EXISTING, 0);
  EXPECT_EQ(second != kInvalid, c.opens);
  if (second == kInvalid) {
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  }
  // A refused open must not be counted as a handle, or the file would seem in use after the first
  // handle is closed.
  EXPECT_EQ(winsim::files::OpenHandles(Host(L"C:\\file")), c.opens ? 2u : 1u);
  if (second != kInvalid) CloseHandle(second);
  EXPECT_TRUE(CloseHandle(held));
  EXPECT_EQ(winsim::files::OpenHandles(Host(L"C:\\file")), 0u);
  ExpectNothingHeldAndNoFaults();
}

const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// In `AReaderThatSharesNoWriting` the held handle shares everything, yet the open fails: the new
// handle shares reading only, while the held one already has write access. In
// `AWriterWhereReadingIsShared` it is the other way round: the new handle shares everything, but
// the held one does not share writing.
INSTANTIATE_TEST_SUITE_P(
    Modes, WinsimShareModeTest,
    testing::Values(
        ShareCase{"ReadersThatShareReading", GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
        ShareCase{"AWriterWhereReadingIsShared", GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, kShareAll, false},
        ShareCase{"AReaderThatSharesNoWriting", GENERIC_WRITE, kShareAll, GENERIC_READ, FILE_SHARE_READ, false},
        ShareCase{"DeleteWhereDeletingIsNotShared", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, DELETE, kShareAll,
                  false},
        ShareCase{"DeleteWhereDeletingIsShared", GENERIC_READ, kShareAll, DELETE, kShareAll, true},
        // Handles with neither data nor delete rights take no part in share modes.
        ShareCase{"AHandleForAttributesOnlyBlocksNothing", READ_CONTROL | WRITE_DAC, 0, DELETE, kShareAll, true},
        ShareCase{"NothingBlocksAHandleForAttributesOnly", GENERIC_ALL, 0, FILE_READ_ATTRIBUTES, 0, true}),
    CaseName());

// Both handles are opened with the same share mode, which lacks FILE_SHARE_DELETE. Only their
// rights differ, so the rights decide whether the folder can be renamed.
TEST_F(WinsimFilesTest, AFolderHeldWithoutDeleteSharingCannotBeRenamedOnlyIfTheHandleHasADataRight) {
  PlantFolder(L"C:\\folder", MadeInTheRootBy(sec::kAdministrators));
  HANDLE attributesOnly = Open(L"C:\\folder", READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES);
  ASSERT_NE(attributesOnly, kInvalid);
  EXPECT_TRUE(MoveFileExW(L"C:\\folder", L"C:\\moved", 0));
  EXPECT_TRUE(CloseHandle(attributesOnly));
  // FILE_LIST_DIRECTORY is the same bit as FILE_READ_DATA, so this handle takes part in share
  // modes, and its missing delete sharing now counts.
  HANDLE listing = Open(L"C:\\moved", FILE_LIST_DIRECTORY);
  ASSERT_NE(listing, kInvalid);
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(MoveFileExW(L"C:\\moved", L"C:\\folder", 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(RemoveDirectoryW(L"C:\\moved"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(CloseHandle(listing));
  // The removal that was refused a moment ago succeeds once the handle is closed, which shows that
  // nothing else stood in its way.
  EXPECT_TRUE(RemoveDirectoryW(L"C:\\moved"));
  ExpectNothingHeldAndNoFaults();
}

// The administrator's handle that a case holds while the standard user acts.
struct Held {
  // Stays invalid in the cases that hold nothing, and the test then closes nothing.
  HANDLE handle = INVALID_HANDLE_VALUE;
};

// `plant` and `act` are functions because the list of cases is built before any SetUp has run. The
// drive is not mapped at that point, so host paths can be worked out only when the test body calls
// them.
struct RemovalCase {
  const char* name;
  std::function<void(Held&)> plant;  // C:\folder and what is in it
  std::function<BOOL()> act;         // run as the standard user
  DWORD error;                       // 0: it succeeds
};
void PrintTo(const RemovalCase& c, std::ostream* out) { *out << c.name; }

class WinsimRenameAndDeleteTest : public DriveTest, public testing::WithParamInterface<RemovalCase> {};

TEST_P(WinsimRenameAndDeleteTest, RenamesAndDeletionsNeedTheirRightsAndKeepTheirRules) {
  const RemovalCase& c = GetParam();
  Held held;
  // Runs with the process's own token, so planting does not depend on the rights that the case
  // gives the standard user.
  c.plant(held);
  ASSERT_EQ(winsim::Faults(), std::vector<std::string>{});
  sec::RunAs(sec::StandardUserToken(), [&] {
    SetLastError(0xdeadbeef);
    // The last error is read inside the lambda, straight after the act, before the change back to
    // the other token can touch it. A success counts as 0, whatever the last error is.
    EXPECT_EQ(ErrorOf(c.act()), c.error);
  });
  if (held.handle != kInvalid) {
    EXPECT_TRUE(CloseHandle(held.handle));
  }
  ExpectNothingHeldAndNoFaults();
}

// Users may list and add to C:\folder; C:\folder\file is SYSTEM's.
void UsersFolder(Held&, std::vector<sec::Ace> more = {}) {
  // Neither DELETE nor FILE_DELETE_CHILD is in the basic entry. A case that wants a deletion or a
  // rename to be allowed has to grant it, through `more` or on the file itself.
  std::vector<sec::Ace> entries = {
      Allow(sec::kUsers, FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | SYNCHRONIZE)};
  entries.insert(entries.end(), more.begin(), more.end());
  std::filesystem::create_directory(winsim::files::HostPath(L"C:\\folder"));
  winsim::security::SetDescriptor(winsim::files::HostPath(L"C:\\folder"), Only(entries));
}
// The stream lives in a block of its own, so the file is written and closed before its descriptor
// is set. Without `entries` the list is empty, and the standard user's rights over the file can
// come only from the folder.
void SystemFile(const std::wstring& path, std::vector<sec::Ace> entries = {}) {
  { std::ofstream(winsim::files::HostPath(path)) << "system"; }
  winsim::security::SetDescriptor(winsim::files::HostPath(path), Only(entries));
}

// Each case grants the rights that are not its subject, so that the expected error has one
// possible cause. The cases that expect an error other than ERROR_ACCESS_DENIED would not show
// their rule if a right were missing as well.
INSTANTIATE_TEST_SUITE_P(
    Rules, WinsimRenameAndDeleteTest,
    testing::Values(
        RemovalCase{"DeleteWithoutTheRight",
                    [](Held& t) {
                      UsersFolder(t);
                      SystemFile(L"C:\\folder\\file");
                    },
                    [] { return DeleteFileW(L"C:\\folder\\file"); }, ERROR_ACCESS_DENIED},
        RemovalCase{"DeleteWithDeleteOnTheFile",
                    [](Held& t) {
                      UsersFolder(t);
                      SystemFile(L"C:\\folder\\file", {Allow(sec::kUsers, DELETE)});
                    },
                    [] { return DeleteFileW(L"C:\\folder\\file"); }, 0},
        RemovalCase{"DeleteWithDeleteChildOnTheFolder",
                    [](Held& t) {
                      // The file's own list is empty, so FILE_DELETE_CHILD on the folder has to be
                      // enough by itself.
                      UsersFolder(t, {Allow(sec::kUsers, FILE_DELETE_CHILD)});
                      SystemFile(L"C:\\folder\\file");
                    },
                    [] { return DeleteFileW(L"C:\\folder\\file"); }, 0},
        RemovalCase{"RenameNeedsDeleteOnWhatIsRenamed",
                    [](Held& t) {
                      UsersFolder(t);
                      SystemFile(L"C:\\folder\\file");
                    },
                    [] { return MoveFileExW(L"C:\\folder\\file", L"C:\\folder\\other", 0); }, ERROR_ACCESS_DENIED},
        RemovalCase{"RenameNeedsTheRightToAddToTheTarget",
                    [](Held& t) {
                      UsersFolder(t);
                      // DELETE on the file settles the source side. The refusal then has to come
                      // from C:\closed, whose empty list lets nobody add a file.
                      SystemFile(L"C:\\folder\\file", {Allow(sec::kUsers, DELETE)});
                      std::filesystem::create_directory(winsim::files::HostPath(L"C:\\closed"));
                      winsim::security::SetDescriptor(winsim::files::HostPath(L"C:\\closed"), Only({}));
                    },
                    [] { return MoveFileExW(L"C:\\folder\\file", L"C:\\closed\\file", 0); }, ERROR_ACCESS_DENIED},
        RemovalCase{"RenameAFolderNeedsTheRightToAddAFolder",
                    [](Held&) {
                      std::filesystem::create_directory(winsim::files::HostPath(L"C:\\folder"));
                      // FILE_DELETE_CHILD covers taking the old name away, and FILE_ADD_FILE would
                      // be enough for a file. What is missing is FILE_ADD_SUBDIRECTORY, which a
                      // renamed folder needs even when it stays in the same parent.
                      winsim::security::SetDescriptor(winsim::files::HostPath(L"C:\\folder"),
                                                      Only({Allow(sec::kUsers, FILE_ADD_FILE | FILE_DELETE_CHILD)}));
                      std::filesystem::create_directory(winsim::files::HostPath(L"C:\\folder\\sub"));
                    },
                    [] { return MoveFileExW(L"C:\\folder\\sub", L"C:\\folder\\renamed", 0); }, ERROR_ACCESS_DENIED},
        RemovalCase{"RenameOntoAnExistingName",
                    [](Held& t) {
                      // The rights would allow the rename, so the taken name is the reason it
                      // fails without MOVEFILE_REPLACE_EXISTING.
                      UsersFolder(t, {Allow(sec::kUsers, FILE_DELETE_CHILD)});
                      SystemFile(L"C:\\folder\\file");
                      SystemFile(L"C:\\folder\\other");
                    },
                    [] { return MoveFileExW(L"C:\\folder\\file", L"C:\\folder\\other", 0); }, ERROR_ALREADY_EXISTS},
        RemovalCase{"ReplaceAnExistingFile",
                    [](Held& t) {
                      // FILE_DELETE_CHILD serves twice here: for the file that is renamed and for
                      // the one that is replaced and so deleted.
                      UsersFolder(t, {Allow(sec::kUsers, FILE_DELETE_CHILD)});
                      SystemFile(L"C:\\folder\\file");
                      SystemFile(L"C:\\folder\\other");
                    },
                    [] { return MoveFileExW(L"C:\\folder\\file", L"C:\\folder\\other", MOVEFILE_REPLACE_EXISTING); },
                    0},
        RemovalCase{"ReplaceAFolder",
                    [](Held& t) {
                      // MOVEFILE_REPLACE_EXISTING does not extend to folders. The error is
                      // ERROR_ACCESS_DENIED although every right needed is there.
                      UsersFolder(t, {Allow(sec::kUsers, FILE_DELETE_CHILD)});
                      SystemFile(L"C:\\folder\\file");
                      std::filesystem::create_directory(winsim::files::HostPath(L"C:\\folder\\sub"));
                    },
                    [] { return MoveFileExW(L"C:\\folder\\file", L"C:\\folder\\sub", MOVEFILE_REPLACE_EXISTING); },
                    ERROR_ACCESS_DENIED},
        RemovalCase{"RenameWhatIsNotThere", [](Held& t) { UsersFolder(t); },
                    [] { return MoveFileExW(L"C:\\folder\\missing", L"C:\\folder\\other", 0); }, ERROR_FILE_NOT_FOUND},
        RemovalCase{"RenameIntoAFolderThatIsNotThere",
                    [](Held& t) {
                      // The source exists and may be moved, so the error is about the target's
                      // folder: ERROR_PATH_NOT_FOUND, where a missing source gives
                      // ERROR_FILE_NOT_FOUND.
                      UsersFolder(t, {Allow(sec::kUsers, FILE_DELETE_CHILD)});
                      SystemFile(L"C:\\folder\\file");
                    },
                    [] { return MoveFileExW(L"C:\\folder\\file", L"C:\\missing\\file", 0); }, ERROR_PATH_NOT_FOUND},
        RemovalCase{"DeleteAFolder",
                    [](Held& t) {
                      // DeleteFileW refuses a folder with ERROR_ACCESS_DENIED even when the caller
                      // may delete it; RemoveDirectoryW is the call for folders.
                      UsersFolder(t, {Allow(sec::kUsers, FILE_DELETE_CHILD)});
                      std::filesystem::create_directory(winsim::files::HostPath(L"C:\\folder\\sub"));
                    },
                    [] { return DeleteFileW(L"C:\\folder\\sub"); }, ERROR_ACCESS_DENIED},
        RemovalCase{"RemoveAFileAsAFolder",
                    [](Held& t) {
                      UsersFolder(t, {Allow(sec::kUsers, FILE_DELETE_CHILD)});
                      SystemFile(L"C:\\folder\\file");
                    },
                    [] { return RemoveDirectoryW(L"C:\\folder\\file"); }, ERROR_DIRECTORY},
        RemovalCase{"RemoveAFolderThatHoldsSomething",
                    [](Held& t) {
                      UsersFolder(t);
                      SystemFile(L"C:\\folder\\file");
                      // Replaces the list that UsersFolder set, to give the user DELETE on the
                      // folder itself. With that right in place, the file inside is the only
                      // obstacle.
                      winsim::security::SetDescriptor(winsim::files::HostPath(L"C:\\folder"),
                                                      Only({Allow(sec::kUsers, DELETE)}));
                    },
                    [] { return RemoveDirectoryW(L"C:\\folder"); }, ERROR_DIR_NOT_EMPTY},
        RemovalCase{"DeleteAFileHeldWithoutDeleteSharing",
                    [](Held& t) {
                      UsersFolder(t, {Allow(sec::kUsers, FILE_DELETE_CHILD)});
                      // The entry for Administrators is there for the handle opened next, by the
                      // process's own user. The standard user gets nothing from it and relies on
                      // FILE_DELETE_CHILD.
                      SystemFile(L"C:\\folder\\file", {Allow(sec::kAdministrators, FILE_GENERIC_READ)});
                      // Reading is shared and deletion is not, so the deletion fails although the
                      // user has the right to it. The test closes this handle after the act.
                      t.handle = CreateFileW(L"C:\\folder\\file", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                             0, nullptr);
                    },
                    [] { return DeleteFileW(L"C:\\folder\\file"); }, ERROR_SHARING_VIOLATION}),
    CaseName());

TEST_F(WinsimFilesTest, ALinkIsRenamedAndRemovedItselfNeverWhatItLeadsTo) {
  PlantFolder(L"C:\\target", MadeInTheRootBy(sec::kAdministrators));
  PlantFile(L"C:\\target\\precious", MadeInTheRootBy(sec::kAdministrators));
  PlantLink(L"C:\\link", L"C:\\target");
  EXPECT_EQ(GetFileAttributesW(L"C:\\link"),
            static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
  SetLastError(0xdeadbeef);
  // The link leads to a folder and so counts as one: DeleteFileW refuses it, and RemoveDirectoryW
  // removes it below.
  EXPECT_FALSE(DeleteFileW(L"C:\\link"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ASSERT_TRUE(MoveFileExW(L"C:\\link", L"C:\\renamed", 0));
  // is_symlink looks at the name itself and does not follow it, so this shows that the link was
  // moved and not a folder made in its place.
  EXPECT_TRUE(std::filesystem::is_symlink(Host(L"C:\\renamed")));
  ASSERT_TRUE(RemoveDirectoryW(L"C:\\renamed"));
  EXPECT_FALSE(Exists(L"C:\\renamed"));
  // If the removal had followed the link, the file in the target would be in danger; its bytes are
  // still there.
  EXPECT_EQ(Bytes(L"C:\\target\\precious"), "planted");
  // Through the link's name a path reaches what it leads to.
  PlantLink(L"C:\\link", L"C:\\target");
  // A link in the middle of a path is followed, while one at the end, as above, is looked at
  // itself. The attributes here are those of the file in C:\target.
  EXPECT_EQ(GetFileAttributesW(L"C:\\link\\precious"), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
  ExpectNothingHeldAndNoFaults();
}

TEST_F(WinsimFilesTest, AListingShowsEveryEntryInTheOrderOfItsUpperCaseName) {
  PlantFolder(L"C:\\folder", MadeInTheRootBy(sec::kAdministrators));
  PlantFile(L"C:\\folder\\b.dll", MadeInTheRootBy(sec::kAdministrators), "12");
  PlantFile(L"C:\\folder\\A.exe", MadeInTheRootBy(sec::kAdministrators));
  PlantFolder(L"C:\\folder\\c", MadeInTheRootBy(sec::kAdministrators));
  PlantLink(L"C:\\folder\\d", L"C:\\folder\\c");
  WIN32_FIND_DATAW found;
  std::vector<std::pair<std::wstring, DWORD>> listed;
  HANDLE search = FindFirstFileW(L"C:\\folder\\*", &found);
  ASSERT_NE(search, kInvalid);
  EXPECT_EQ(winsim::LiveCount(winsim::resource::kFind), 1);
  // FindFirstFileW has already filled in the first entry, so each round records before it asks for
  // the next; a plain while loop would lose the first one.
  do {
    listed.emplace_back(found.cFileName, found.dwFileAttributes);
  } while (FindNextFileW(search, &found));
  // Tells the end of the listing from a failure halfway, as FindNextFileW returns FALSE for both.
  // It has to be read before FindClose.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  ASSERT_TRUE(FindClose(search));
  // The upper-case names A.EXE, B.DLL, C and D give the order, after the two dot entries. The link
  // `d` is listed as itself, with the reparse flag, and not as the folder it leads to.
  EXPECT_EQ(listed, (std::vector<std::pair<std::wstring, DWORD>>{
                        {L".", FILE_ATTRIBUTE_DIRECTORY},
                        {L"..", FILE_ATTRIBUTE_DIRECTORY},
                        {L"A.exe", FILE_ATTRIBUTE_ARCHIVE},
                        {L"b.dll", FILE_ATTRIBUTE_ARCHIVE},
                        {L"c", FILE_ATTRIBUTE_DIRECTORY},
                        {L"d", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT}}));

  // `B.*` finds `b.dll`, so patterns ignore case. In the drive root the first entry is `folder`,
  // because a root has no dot entries. A pattern without a match gives ERROR_FILE_NOT_FOUND, and a
  // missing folder gives ERROR_PATH_NOT_FOUND.
  struct Case {
    const wchar_t* pattern;
    DWORD error;  // 0: found
    const wchar_t* first;
  } cases[] = {{L"C:\\folder\\B.*", 0, L"b.dll"},
               {L"C:\\folder\\?.exe", 0, L"A.exe"},
               {L"C:\\*", 0, L"folder"},
               {L"C:\\folder\\*.txt", ERROR_FILE_NOT_FOUND, nullptr},
               {L"C:\\missing\\*", ERROR_PATH_NOT_FOUND, nullptr}};
  for (const Case& c : cases) {
    SetLastError(0xdeadbeef);
    search = FindFirstFileW(c.pattern, &found);
    if (c.error != 0) {
      EXPECT_EQ(search, kInvalid) << winsim::console::Utf8(c.pattern);
      EXPECT_EQ(GetLastError(), c.error) << winsim::console::Utf8(c.pattern);
      continue;
    }
    ASSERT_NE(search, kInvalid) << winsim::console::Utf8(c.pattern);
    EXPECT_EQ(std::wstring(found.cFileName), c.first);
    EXPECT_TRUE(FindClose(search));
  }
  // With an empty list the standard user lacks FILE_LIST_DIRECTORY, and the search must fail at
  // its first call.
  sec::SetDescriptor(Host(L"C:\\folder"), Only({}));
  sec::RunAs(sec::StandardUserToken(), [&] {
    SetLastError(0xdeadbeef);
    EXPECT_EQ(FindFirstFileW(L"C:\\folder\\*", &found), kInvalid);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  });
  // A deliberate misuse: the call returns TRUE and releases the search, but a fault is recorded.
  // For that reason the test ends by comparing the faults and the live resources itself.
  search = FindFirstFileW(L"C:\\*", &found);
  EXPECT_TRUE(CloseHandle(search));
  EXPECT_EQ(winsim::Faults(), std::vector<std::string>{"CloseHandle on a search handle, which FindClose must close"});
  EXPECT_EQ(winsim::LiveResources(), std::vector<std::string>{});
}

TEST_F(WinsimFilesTest, ACopyIsANewFileOfItsFolderOrKeepsTheDescriptorOfTheOneItOverwrites) {
  PlantFolder(L"C:\\from", MadeInTheRootBy(sec::kAdministrators));
  // Full access for Everyone would stand out in the copy if the source's descriptor travelled with
  // the bytes.
  PlantFile(L"C:\\from\\file", Only({Allow(sec::kEveryone, FILE_ALL_ACCESS)}), "bytes");
  PlantFolder(L"C:\\to", Only({Allow(sec::kAdministrators, FILE_ALL_ACCESS, kToAll)}));
  ASSERT_TRUE(CopyFileW(L"C:\\from\\file", L"C:\\to\\file", TRUE));
  EXPECT_EQ(Bytes(L"C:\\to\\file"), "bytes");
  // The copy has the descriptor of any new file in C:\to: the folder's entry, inherited, and the
  // copying user as owner.
  EXPECT_EQ(sec::DescriptorOf(Host(L"C:\\to\\file")),
            (sec::Descriptor{
                sec::kDefaultProcessUser, false, {Allow(sec::kAdministrators, FILE_ALL_ACCESS, INHERITED_ACE)}}));
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(CopyFileW(L"C:\\from\\file", L"C:\\to\\file", TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  // This descriptor is protected and its entry lacks INHERITED_ACE, so it differs from what a new
  // file in C:\to would inherit. The comparison after the copy can therefore tell an overwritten
  // file from a newly made one.
  sec::Descriptor kept = Only({Allow(sec::kAdministrators, FILE_ALL_ACCESS)});
  PlantFile(L"C:\\to\\other", kept, "old");
  ASSERT_TRUE(CopyFileW(L"C:\\from\\file", L"C:\\to\\other", FALSE));
  EXPECT_EQ(Bytes(L"C:\\to\\other"), "bytes");
  EXPECT_EQ(sec::DescriptorOf(Host(L"C:\\to\\other")), kept);
  // Everyone may read the source, so the refusal comes from the target folder, which grants the
  // standard user nothing. No empty file may be left behind either.
  sec::RunAs(sec::StandardUserToken(), [] {
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(CopyFileW(L"C:\\from\\file", L"C:\\to\\third", FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  });
  EXPECT_FALSE(Exists(L"C:\\to\\third"));
  ExpectNothingHeldAndNoFaults();
}

TEST_F(WinsimFilesTest, EveryFileCallCanBeMadeToFail) {
  PlantFolder(L"C:\\folder", MadeInTheRootBy(sec::kAdministrators));
  PlantFile(L"C:\\folder\\file", MadeInTheRootBy(sec::kAdministrators));
  WIN32_FIND_DATAW found;
  LARGE_INTEGER size;
  // The order matters, because each call works on what earlier ones left: the rename makes
  // `moved`, the copy makes `copy` from it, the deletion takes `copy` away, and RemoveDirectoryW
  // ends what CreateDirectoryW began.
  const std::vector<std::pair<const char*, std::function<bool()>>> calls = {
      {"CreateDirectoryW", [] { return CreateDirectoryW(L"C:\\new", nullptr) != FALSE; }},
      {"CreateFileW", [] { return ErrorOfOpen(Open(L"C:\\folder", READ_CONTROL)) == 0; }},
      {"FindFirstFileW",
       [&] {
         HANDLE search = FindFirstFileW(L"C:\\folder\\*", &found);
         // The first test stops a failed search from reaching FindClose, which could replace the
         // planned error before the loop reads it.
         return search != kInvalid && FindClose(search);
       }},
      {"MoveFileExW", [] { return MoveFileExW(L"C:\\folder\\file", L"C:\\folder\\moved", 0) != FALSE; }},
      {"CopyFileW", [] { return CopyFileW(L"C:\\folder\\moved", L"C:\\folder\\copy", TRUE) != FALSE; }},
      {"DeleteFileW", [] { return DeleteFileW(L"C:\\folder\\copy") != FALSE; }},
      {"GetFileSizeEx",
       [&] {
         HANDLE file = Open(L"C:\\folder\\moved", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
         // The result is kept so that the file can be closed on both paths. The loop reads the
         // last error after that, so this also relies on a successful CloseHandle leaving it
         // alone.
         bool ok = GetFileSizeEx(file, &size) != FALSE;
         CloseHandle(file);
         return ok;
       }},
      {"RemoveDirectoryW", [] { return RemoveDirectoryW(L"C:\\new") != FALSE; }},
  };
  for (const auto& [api, call] : calls) {
    // The plan is used up by one call. The repeat succeeds, which also shows that the failed
    // attempt changed nothing: the file to rename, for instance, is still under its old name.
    winsim::FailCall(api, kPlanned);
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(call()) << api;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(kPlanned)) << api;
    EXPECT_TRUE(call()) << api << " " << GetLastError();
  }
  ExpectNothingHeldAndNoFaults();
}

}  // namespace
