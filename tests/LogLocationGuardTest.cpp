// The log folder and file checks: which folder the uninstaller creates or takes over,
// with which descriptor, and what it refuses, on real host folders and files (links and
// reparse points included) with owners and access lists from winsim's model.
#include <windows.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>

#include "CaseName.h"
#include "LogLocationGuard.h"
#include "WinsimFixture.h"
#include "winsim/control_security.h"
#include "winsim/control_shell.h"

namespace {

namespace sec = winsim::security;

// Files and subfolders made in the log folder later inherit its entries, so the log file needs no
// access list of its own.
const BYTE kToContents = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
// An account that is neither the process's user nor one of the owners the guard accepts.
const char kSomebodyElse[] = "S-1-5-21-1004336348-1177238915-682003330-1002";

// What the log folder has once the uninstaller made or took it.
const sec::Descriptor kLogFolder = {sec::kAdministrators,
                                    true,
                                    {{sec::kSystem, FILE_ALL_ACCESS, kToContents},
                                     {sec::kAdministrators, FILE_ALL_ACCESS, kToContents},
                                     {sec::kUsers, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, kToContents}}};
// Vectors compare element by element, so the order must match the entries of kLogFolder. Users are
// missing here because they have read and execute rights only.
const std::vector<std::string> kOnlySystemAndAdministrators = {sec::kSystem, sec::kAdministrators};

// A copy of LogPlace that can be compared: strings instead of pointers, so equality goes by the
// text and not by the address.
struct Place {
  bool writeFile;
  std::string refusedPath;
  std::string reason;
  // Rows that expect no system error can leave this out.
  DWORD error = 0;
  bool operator==(const Place& other) const {
    return writeFile == other.writeFile && refusedPath == other.refusedPath && reason == other.reason &&
           error == other.error;
  }
};
// GoogleTest prints both places through this when a comparison fails, instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Place& place) {
  return out << "{" << place.writeFile << ", \"" << place.refusedPath << "\", \"" << place.reason << "\", "
             << place.error << "}";
}

// The helpers and paths are public because the plant functions in the case tables are plain
// lambdas that get the fixture by reference.
class LogLocationGuardTest : public WinsimTest {
 public:
  void SetUp() override {
    WinsimTest::SetUp();
    // A writable array, because mkdtemp puts the unique name in place of the X characters. Each
    // test gets a folder of its own and sees nothing from another test.
    char folder[] = "/tmp/morvathen-guard-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    m_root = std::string(folder) + "/";
    // The simulated drive root now leads to the temporary folder, so the guard works on real files
    // and links.
    winsim::shell::MapDriveRoot(m_root);
    // Only the path is set; whether a folder is there is up to each test.
    m_folder = m_root + "Ulvo";
    // The host keeps the backslash in the name, as the log library on the host does.
    m_file = m_root + "Ulvo\\Morvathen.log";
  }
  void TearDown() override {
    // Links are removed as links, without following them, so a planted link to a missing or
    // already deleted target does no harm here.
    std::filesystem::remove_all(m_root);
    WinsimTest::TearDown();
  }

  Place Prepare() const {
    LogPlace place = PrepareLogPlace(m_folder.c_str(), m_file.c_str());
    // A null path or reason becomes an empty string, since a std::string cannot be built from a
    // null pointer.
    return {place.fWriteFile, place.pszRefusedPath ? place.pszRefusedPath : "", place.pszReason ? place.pszReason : "",
            place.dwError};
  }
  // A folder that somebody made before, with what the drive root passed on to it.
  void PlantFolder(const std::string& owner) const {
    std::filesystem::create_directory(m_folder);
    // The default descriptor lets authenticated users write, which is what a takeover has to
    // remove. Only the owner differs between callers.
    sec::Descriptor planted = sec::DefaultDescriptor();
    planted.owner = owner;
    sec::SetDescriptor(m_folder, planted);
  }

  // Asks the model who can write to the folder, so a test can check the effect of the access list
  // and not just its entries.
  bool IsWriter(const std::string& sid) const {
    std::vector<std::string> writers = sec::Writers(m_folder);
    return std::find(writers.begin(), writers.end(), sid) != writers.end();
  }

  std::string m_root, m_folder, m_file;
};

// A new folder gets its descriptor in the call that creates it. SetSecurityInfo is not called at
// all, so there is no moment in which the folder has the wider rights of the drive root.
TEST_F(LogLocationGuardTest, AbsentFolderIsCreatedWithItsOwnProtectedDescriptor) {
  EXPECT_EQ(Prepare(), (Place{true, "", ""}));
  EXPECT_TRUE(std::filesystem::is_directory(m_folder));
  EXPECT_EQ(sec::DescriptorOf(m_folder), kLogFolder);
  EXPECT_EQ(sec::Writers(m_folder), kOnlySystemAndAdministrators);
  EXPECT_EQ(winsim::CallCount("SetSecurityInfo"), 0u);
  ExpectNothingHeldAndNoFaults();
}

// An owner whose folder is taken over, together with the account the uninstaller runs as.
struct TrustedOwnerCase {
  const char* name;
  const char* owner;
  const char* processUser;
};
void PrintTo(const TrustedOwnerCase& c, std::ostream* out) { *out << c.name; }

class LogFolderOfATrustedOwnerTest : public LogLocationGuardTest,
                                     public testing::WithParamInterface<TrustedOwnerCase> {};

TEST_P(LogFolderOfATrustedOwnerTest, PlainFolderOfATrustedOwnerGetsTheDescriptor) {
  const TrustedOwnerCase& c = GetParam();
  // Set before Prepare(), which compares the folder's owner with the account of the running
  // process.
  sec::SetProcessUser(c.processUser);
  PlantFolder(c.owner);
  // Checks the starting point: without a foreign writer here, the check of the writers after
  // Prepare() would prove nothing.
  ASSERT_TRUE(IsWriter(sec::kAuthenticatedUsers));
  EXPECT_EQ(Prepare(), (Place{true, "", ""}));
  EXPECT_EQ(sec::DescriptorOf(m_folder), kLogFolder);
  EXPECT_EQ(sec::Writers(m_folder), kOnlySystemAndAdministrators);
  ExpectNothingHeldAndNoFaults();
}

// Not a well-known group or system account, so it is accepted as an owner only because the process
// runs as it.
const char kAdministrator[] = "S-1-5-21-1004336348-1177238915-682003330-500";

INSTANTIATE_TEST_SUITE_P(
    Owners, LogFolderOfATrustedOwnerTest,
    testing::Values(TrustedOwnerCase{"System", sec::kSystem, sec::kDefaultProcessUser},
                    TrustedOwnerCase{"Administrators", sec::kAdministrators, sec::kDefaultProcessUser},
                    TrustedOwnerCase{"TrustedInstaller", sec::kTrustedInstaller, sec::kDefaultProcessUser},
                    TrustedOwnerCase{"TheProcessUser", sec::kDefaultProcessUser, sec::kDefaultProcessUser},
                    // The account is read from the token.
                    TrustedOwnerCase{"AnAdministratorWhoRunsTheProgram", kAdministrator, kAdministrator}),
    CaseName());

// A folder, or something else under its name, that must be refused with the given reason.
struct UntrustedFolderCase {
  const char* name;
  std::function<void(LogLocationGuardTest&)> plant;
  const char* reason;
};
void PrintTo(const UntrustedFolderCase& c, std::ostream* out) { *out << c.name; }

class LogFolderUntrustedTest : public LogLocationGuardTest, public testing::WithParamInterface<UntrustedFolderCase> {};

TEST_P(LogFolderUntrustedTest, FolderThatCannotBeTrustedIsRefusedAndLeftAsItIs) {
  const UntrustedFolderCase& c = GetParam();
  c.plant(*this);
  // Read after planting and before Prepare(), so any change made by the guard shows up in the
  // comparison.
  sec::Descriptor before = sec::DescriptorOf(m_folder);
  // The error stays 0: the refusal comes from what the guard found, not from a call that failed.
  EXPECT_EQ(Prepare(), (Place{false, m_folder, c.reason}));
  EXPECT_EQ(sec::DescriptorOf(m_folder), before);
  EXPECT_EQ(winsim::CallCount("SetSecurityInfo"), 0u);
  // This matters for the rows that link to the folder "elsewhere": nothing may be written through
  // the link. In the other rows that folder does not exist.
  EXPECT_FALSE(std::filesystem::exists(m_root + "elsewhere/Morvathen.log"));
  ExpectNothingHeldAndNoFaults();
}

INSTANTIATE_TEST_SUITE_P(
    Folders, LogFolderUntrustedTest,
    testing::Values(UntrustedFolderCase{"OwnedByAnotherAccount",
                                        [](LogLocationGuardTest& t) { t.PlantFolder(kSomebodyElse); },
                                        "is owned by another account"},
                    UntrustedFolderCase{"ALinkToAFolder",
                                        [](LogLocationGuardTest& t) {
                                          std::filesystem::create_directory(t.m_root + "elsewhere");
                                          std::filesystem::create_directory_symlink(t.m_root + "elsewhere", t.m_folder);
                                        },
                                        "is a reparse point"},
                    UntrustedFolderCase{"ALinkThatLeadsNowhere",
                                        [](LogLocationGuardTest& t) {
                                          // A check that follows links would see nothing here and
                                          // take the folder for absent. The link itself has to be
                                          // seen.
                                          std::filesystem::create_directory_symlink(t.m_root + "missing", t.m_folder);
                                        },
                                        "is a reparse point"},
                    UntrustedFolderCase{"ALinkThatOnlyItsHandleShows",
                                        [](LogLocationGuardTest& t) {
                                          std::filesystem::create_directory(t.m_root + "elsewhere");
                                          std::filesystem::create_directory_symlink(t.m_root + "elsewhere", t.m_folder);
                                          // The attributes read by path now show a plain folder,
                                          // without the reparse flag. Only a check on the opened
                                          // handle can still find the link.
                                          winsim::shell::SetFileAttributes(
                                              std::wstring(t.m_folder.begin(), t.m_folder.end()),
                                              FILE_ATTRIBUTE_DIRECTORY);
                                        },
                                        "is a reparse point"},
                    UntrustedFolderCase{"AFile", [](LogLocationGuardTest& t) { std::ofstream(t.m_folder) << "x"; },
                                        "is not a folder"},
                    // A handle opened with that right before the takeover would keep it.
                    UntrustedFolderCase{"OneThatLetsUsersRewriteItsAccessList",
                                        [](LogLocationGuardTest& t) {
                                          // The owner is an accepted one, so the refusal can come
                                          // only from the extra entry below.
                                          t.PlantFolder(sec::kAdministrators);
                                          sec::Descriptor planted = sec::DefaultDescriptor();
                                          planted.owner = sec::kAdministrators;
                                          // WRITE_DAC lets its holder rewrite the access list, and
                                          // so regain whatever a takeover removed. The 0 means
                                          // that the entry applies to this folder and is not
                                          // inherited.
                                          planted.dacl.push_back({sec::kUsers, WRITE_DAC, 0});
                                          sec::SetDescriptor(t.m_folder, planted);
                                        },
                                        "lets another account change its access list or owner"}),
    CaseName());

// One call that fails while the folder is being created or taken over.
struct UnsecuredFolderCase {
  const char* name;  // the call made to fail
  bool folderThere;
};
void PrintTo(const UnsecuredFolderCase& c, std::ostream* out) { *out << c.name; }

class LogFolderUnsecuredTest : public LogLocationGuardTest, public testing::WithParamInterface<UnsecuredFolderCase> {};

TEST_P(LogFolderUnsecuredTest, FolderThatCannotBeSecuredIsRefused) {
  const UnsecuredFolderCase& c = GetParam();
  // Planted with an accepted owner, so that without the failing call the folder would be taken
  // over.
  if (c.folderThere) PlantFolder(sec::kAdministrators);
  winsim::FailCall(c.name, ERROR_ACCESS_DENIED);
  // The reason is the same for each failing call, and the system error is not passed on: the place
  // has error 0 although the call failed with ERROR_ACCESS_DENIED.
  EXPECT_EQ(Prepare(), (Place{false, m_folder, "cannot be secured"}));
  // A refusal neither leaves a new folder behind nor removes one that was there.
  EXPECT_EQ(std::filesystem::exists(m_folder), c.folderThere);
  if (c.folderThere) {
    EXPECT_EQ(sec::DescriptorOf(m_folder).owner, sec::kAdministrators);
  }
  ExpectNothingHeldAndNoFaults();
}

// The first row fails while the descriptor is being built, before there is a folder; the others
// fail on an existing folder, from opening it to writing its new descriptor.
INSTANTIATE_TEST_SUITE_P(FailingCalls, LogFolderUnsecuredTest,
                         testing::Values(UnsecuredFolderCase{"InitializeAcl", false},  // no descriptor: not created
                                         UnsecuredFolderCase{"CreateFileW", true},
                                         UnsecuredFolderCase{"GetFileInformationByHandle", true},
                                         UnsecuredFolderCase{"GetFileAttributesW", true},
                                         UnsecuredFolderCase{"GetSecurityInfo", true},
                                         UnsecuredFolderCase{"SetSecurityInfo", true}),
                         CaseName());

// The same folder is accepted when the token can be read. When the process's account is unknown,
// its own folder counts as somebody else's, so the failure leads to a refusal.
TEST_F(LogLocationGuardTest, AccountThatCannotBeReadTrustsNoOwnFolder) {
  PlantFolder(sec::kDefaultProcessUser);
  winsim::FailCall("GetTokenInformation", ERROR_ACCESS_DENIED);
  EXPECT_EQ(Prepare(), (Place{false, m_folder, "is owned by another account"}));
  ExpectNothingHeldAndNoFaults();
}

// Unlike the "cannot be secured" refusals, a failed creation passes the system error on to the
// caller.
TEST_F(LogLocationGuardTest, RootThatTakesNoFolderLeavesTheLogUnnamedAndSaysWhy) {
  winsim::FailCall("CreateDirectoryW", ERROR_ACCESS_DENIED);
  EXPECT_EQ(Prepare(), (Place{false, m_folder, "cannot be created", ERROR_ACCESS_DENIED}));
  EXPECT_FALSE(std::filesystem::exists(m_folder));
  ExpectNothingHeldAndNoFaults();
}

// What lies under the log file's name before the check, and the place expected from it.
struct LogFileCase {
  const char* name;
  std::function<void(LogLocationGuardTest&)> plant;
  Place expected;  // refusedPath is the file where a reason is given
};
void PrintTo(const LogFileCase& c, std::ostream* out) { *out << c.name; }

class LogFileTest : public LogLocationGuardTest, public testing::WithParamInterface<LogFileCase> {};

TEST_P(LogFileTest, LogFileIsUsedOnlyAsAPlainFileWithOneLink) {
  const LogFileCase& c = GetParam();
  c.plant(*this);
  Place expected = c.expected;
  // The real path lies in a temporary folder and is known only at run time, so the rows write
  // "file" as a marker for it.
  if (!expected.refusedPath.empty()) expected.refusedPath = m_file;
  EXPECT_EQ(Prepare(), expected);
  // The folder is the log folder in every case: it was made before the file was seen.
  EXPECT_EQ(sec::DescriptorOf(m_folder), kLogFolder);
  ExpectNothingHeldAndNoFaults();
}

// A missing file and an earlier plain log are both accepted. A failed check gives error 0, while a
// failed open for appending passes its error on.
INSTANTIATE_TEST_SUITE_P(
    Files, LogFileTest,
    testing::Values(LogFileCase{"Absent", [](LogLocationGuardTest&) {}, {true, "", ""}},
                    LogFileCase{"APlainFile",
                                [](LogLocationGuardTest& t) { std::ofstream(t.m_file) << "earlier\r\n"; },
                                {true, "", ""}},
                    LogFileCase{"ASecondNameOfAnotherFile",
                                [](LogLocationGuardTest& t) {
                                  std::ofstream(t.m_root + "precious") << "x";
                                  // A hard link is no reparse point and looks like a plain file.
                                  // Only its link count, 2 here, tells that writing to the log
                                  // would change "precious" as well.
                                  std::filesystem::create_hard_link(t.m_root + "precious", t.m_file);
                                },
                                {false, "file", "has more than one link"}},
                    LogFileCase{"ALinkToAnotherFile",
                                [](LogLocationGuardTest& t) {
                                  std::ofstream(t.m_root + "precious") << "x";
                                  // Here the file has one link, but its name leads to another
                                  // file, so the reparse check has to catch it.
                                  std::filesystem::create_symlink(t.m_root + "precious", t.m_file);
                                },
                                {false, "file", "is a reparse point"}},
                    LogFileCase{"AFolder",
                                [](LogLocationGuardTest& t) { std::filesystem::create_directory(t.m_file); },
                                {false, "file", "is not a plain file"}},
                    LogFileCase{"OneWhoseCheckCannotOpenIt",
                                [](LogLocationGuardTest& t) {
                                  // The file itself would be accepted; the refusal comes from the
                                  // check that could not be made.
                                  std::ofstream(t.m_file) << "earlier\r\n";
                                  winsim::FailCall("CreateFileA", ERROR_ACCESS_DENIED);
                                },
                                {false, "file", "cannot be checked"}},
                    // Checked, and then held by another process without sharing when the library would
                    // open it for appending.
                    LogFileCase{"OneThatCannotBeOpenedForAppending",
                                [](LogLocationGuardTest& t) {
                                  std::ofstream(t.m_file) << "earlier\r\n";
                                  // The last argument lets one CreateFileA call through, the one
                                  // that checks the file, and the next one fails.
                                  winsim::FailCall("CreateFileA", ERROR_SHARING_VIOLATION, 1);
                                },
                                {false, "file", "cannot be opened", ERROR_SHARING_VIOLATION}}),
    CaseName());

}  // namespace
