// The log folder and file checks: which folder the uninstaller creates or takes over,
// with which descriptor, and what it refuses, on real host folders and files (links and
// reparse points included) with owners and access lists from winsim's model.
#include <windows.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>

#include "LogLocationGuard.h"
#include "WinsimFixture.h"
#include "winsim/control_security.h"
#include "winsim/control_shell.h"

namespace {

namespace sec = winsim::security;

const BYTE kToContents = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
const char kSomebodyElse[] = "S-1-5-21-1004336348-1177238915-682003330-1002";

// What the log folder has once the uninstaller made or took it.
const sec::Descriptor kLogFolder = {sec::kAdministrators,
                                    true,
                                    {{sec::kSystem, FILE_ALL_ACCESS, kToContents},
                                     {sec::kAdministrators, FILE_ALL_ACCESS, kToContents},
                                     {sec::kUsers, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, kToContents}}};
const std::vector<std::string> kOnlySystemAndAdministrators = {sec::kSystem, sec::kAdministrators};

struct Place {
  bool writeFile;
  std::string refusedPath;
  std::string reason;
  DWORD error = 0;
  bool operator==(const Place& other) const {
    return writeFile == other.writeFile && refusedPath == other.refusedPath && reason == other.reason &&
           error == other.error;
  }
};
std::ostream& operator<<(std::ostream& out, const Place& place) {
  return out << "{" << place.writeFile << ", \"" << place.refusedPath << "\", \"" << place.reason << "\", "
             << place.error << "}";
}

class LogLocationGuardTest : public WinsimTest {
 protected:
  void SetUp() override {
    WinsimTest::SetUp();
    char folder[] = "/tmp/morvathen-guard-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    m_root = std::string(folder) + "/";
    m_folder = m_root + "Ulvo";
    // The host keeps the backslash in the name, as the log library on the host does.
    m_file = m_root + "Ulvo\\Morvathen.log";
  }
  void TearDown() override {
    std::filesystem::remove_all(m_root);
    WinsimTest::TearDown();
  }

  Place Prepare() const {
    LogPlace place = PrepareLogPlace(m_folder.c_str(), m_file.c_str());
    return {place.fWriteFile, place.pszRefusedPath ? place.pszRefusedPath : "", place.pszReason ? place.pszReason : "",
            place.dwError};
  }
  void Clear() {
    std::filesystem::remove_all(m_root);
    std::filesystem::create_directory(m_root);
    winsim::Reset();
  }
  // A folder that somebody made before, with what the drive root passed on to it.
  void PlantFolder(const std::string& owner) const {
    std::filesystem::create_directory(m_folder);
    sec::Descriptor planted = sec::DefaultDescriptor();
    planted.owner = owner;
    sec::SetDescriptor(m_folder, planted);
  }

  bool IsWriter(const std::string& sid) const {
    std::vector<std::string> writers = sec::Writers(m_folder);
    return std::find(writers.begin(), writers.end(), sid) != writers.end();
  }

  std::string m_root, m_folder, m_file;
};

TEST_F(LogLocationGuardTest, AbsentFolderIsCreatedWithItsOwnProtectedDescriptor) {
  EXPECT_EQ(Prepare(), (Place{true, "", ""}));
  EXPECT_TRUE(std::filesystem::is_directory(m_folder));
  EXPECT_EQ(sec::DescriptorOf(m_folder), kLogFolder);
  EXPECT_EQ(sec::Writers(m_folder), kOnlySystemAndAdministrators);
  EXPECT_EQ(winsim::CallCount("SetSecurityInfo"), 0u);
  ExpectNothingHeldAndNoFaults();
}

TEST_F(LogLocationGuardTest, PlainFolderOfATrustedOwnerGetsTheDescriptor) {
  const char kAdministrator[] = "S-1-5-21-1004336348-1177238915-682003330-500";
  struct Case {
    const char* owner;
    const char* processUser;
  } cases[] = {
      {sec::kSystem, sec::kDefaultProcessUser},
      {sec::kAdministrators, sec::kDefaultProcessUser},
      {sec::kTrustedInstaller, sec::kDefaultProcessUser},
      {sec::kDefaultProcessUser, sec::kDefaultProcessUser},
      {kAdministrator, kAdministrator},  // the account is read from the token
  };
  for (const Case& c : cases) {
    Clear();
    sec::SetProcessUser(c.processUser);
    PlantFolder(c.owner);
    ASSERT_TRUE(IsWriter(sec::kAuthenticatedUsers)) << c.owner;
    EXPECT_EQ(Prepare(), (Place{true, "", ""})) << c.owner;
    EXPECT_EQ(sec::DescriptorOf(m_folder), kLogFolder) << c.owner;
    EXPECT_EQ(sec::Writers(m_folder), kOnlySystemAndAdministrators) << c.owner;
    ExpectNothingHeldAndNoFaults();
  }
}

TEST_F(LogLocationGuardTest, FolderThatCannotBeTrustedIsRefusedAndLeftAsItIs) {
  struct Case {
    const char* what;
    std::function<void()> plant;
    const char* reason;
  } cases[] = {
      {"owned by another account", [this] { PlantFolder(kSomebodyElse); },
       "is owned by another account"},
      {"a link to a folder",
       [this] {
         std::filesystem::create_directory(m_root + "elsewhere");
         std::filesystem::create_directory_symlink(m_root + "elsewhere", m_folder);
       },
       "is a reparse point"},
      {"a link that leads nowhere",
       [this] { std::filesystem::create_directory_symlink(m_root + "missing", m_folder); },
       "is a reparse point"},
      {"a link that only its handle shows",
       [this] {
         std::filesystem::create_directory(m_root + "elsewhere");
         std::filesystem::create_directory_symlink(m_root + "elsewhere", m_folder);
         winsim::shell::SetFileAttributes(std::wstring(m_folder.begin(), m_folder.end()), FILE_ATTRIBUTE_DIRECTORY);
       },
       "is a reparse point"},
      {"a file", [this] { std::ofstream(m_folder) << "x"; }, "is not a folder"},
  };
  for (const Case& c : cases) {
    Clear();
    c.plant();
    sec::Descriptor before = sec::DescriptorOf(m_folder);
    EXPECT_EQ(Prepare(), (Place{false, m_folder, c.reason})) << c.what;
    EXPECT_EQ(sec::DescriptorOf(m_folder), before) << c.what;
    EXPECT_EQ(winsim::CallCount("SetSecurityInfo"), 0u) << c.what;
    EXPECT_FALSE(std::filesystem::exists(m_root + "elsewhere/Morvathen.log")) << c.what;
    ExpectNothingHeldAndNoFaults();
  }
}

TEST_F(LogLocationGuardTest, FolderThatCannotBeSecuredIsRefused) {
  struct Case {
    const char* failing;
    bool folderThere;
  } cases[] = {
      {"InitializeAcl", false},  // no descriptor: not even created
      {"CreateFileA", true},
      {"GetFileInformationByHandle", true},
      {"GetFileAttributesA", true},
      {"GetSecurityInfo", true},
      {"SetSecurityInfo", true},
  };
  for (const Case& c : cases) {
    Clear();
    if (c.folderThere) PlantFolder(sec::kAdministrators);
    winsim::FailCall(c.failing, ERROR_ACCESS_DENIED);
    EXPECT_EQ(Prepare(), (Place{false, m_folder, "cannot be secured"})) << c.failing;
    EXPECT_EQ(std::filesystem::exists(m_folder), c.folderThere) << c.failing;
    if (c.folderThere) {
      EXPECT_EQ(sec::DescriptorOf(m_folder).owner, sec::kAdministrators) << c.failing;
    }
    ExpectNothingHeldAndNoFaults();
  }
}

TEST_F(LogLocationGuardTest, AccountThatCannotBeReadTrustsNoOwnFolder) {
  PlantFolder(sec::kDefaultProcessUser);
  winsim::FailCall("GetTokenInformation", ERROR_ACCESS_DENIED);
  EXPECT_EQ(Prepare(), (Place{false, m_folder, "is owned by another account"}));
  ExpectNothingHeldAndNoFaults();
}

TEST_F(LogLocationGuardTest, RootThatTakesNoFolderLeavesTheLogUnnamedAndSaysWhy) {
  winsim::FailCall("CreateDirectoryA", ERROR_ACCESS_DENIED);
  EXPECT_EQ(Prepare(), (Place{false, m_folder, "cannot be created", ERROR_ACCESS_DENIED}));
  EXPECT_FALSE(std::filesystem::exists(m_folder));
  ExpectNothingHeldAndNoFaults();
}

TEST_F(LogLocationGuardTest, LogFileIsUsedOnlyAsAPlainFileWithOneLink) {
  struct Case {
    const char* what;
    std::function<void()> plant;
    Place expected;  // refusedPath is the file where a reason is given
  } cases[] = {
      {"absent", [] {}, {true, "", ""}},
      {"a plain file", [this] { std::ofstream(m_file) << "earlier\r\n"; }, {true, "", ""}},
      {"a second name of another file",
       [this] {
         std::ofstream(m_root + "precious") << "x";
         std::filesystem::create_hard_link(m_root + "precious", m_file);
       },
       {false, "file", "has more than one link"}},
      {"a link to another file",
       [this] {
         std::ofstream(m_root + "precious") << "x";
         std::filesystem::create_symlink(m_root + "precious", m_file);
       },
       {false, "file", "is a reparse point"}},
      {"a folder", [this] { std::filesystem::create_directory(m_file); },
       {false, "file", "is not a plain file"}},
      {"one whose check cannot open it",
       [this] {
         std::ofstream(m_file) << "earlier\r\n";
         winsim::FailCall("CreateFileA", ERROR_ACCESS_DENIED);
       },
       {false, "file", "cannot be checked"}},
      // Checked, and then held by another process without sharing when the library would
      // open it for appending.
      {"one that cannot be opened for appending",
       [this] {
         std::ofstream(m_file) << "earlier\r\n";
         winsim::FailCall("CreateFileA", ERROR_SHARING_VIOLATION, 1);
       },
       {false, "file", "cannot be opened", ERROR_SHARING_VIOLATION}},
  };
  for (Case& c : cases) {
    Clear();
    c.plant();
    if (!c.expected.refusedPath.empty()) c.expected.refusedPath = m_file;
    EXPECT_EQ(Prepare(), c.expected) << c.what;
    // The folder is the log folder in every case: it was made before the file was seen.
    EXPECT_EQ(sec::DescriptorOf(m_folder), kLogFolder) << c.what;
    ExpectNothingHeldAndNoFaults();
  }
}

}  // namespace
