// The setup's use of the folder guard for the install folder: which folders it takes
// (and how it leaves them: the protected descriptor, held, the test file gone), which it
// refuses with which exit code and text, with nothing created or changed, and that a
// refused folder is one a standard user could indeed take away.
#include <windows.h>

#include <filesystem>
#include <functional>

#include "CaseName.h"
#include "InstallFolder.h"
#include "ProductRules.h"
#include "SetupFixture.h"

namespace {

namespace sec = winsim::security;

const BYTE kToContents = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
const sec::Descriptor kProtected = {sec::kAdministrators,
                                    true,
                                    {{sec::kSystem, FILE_ALL_ACCESS, kToContents},
                                     {sec::kAdministrators, FILE_ALL_ACCESS, kToContents},
                                     {sec::kTrustedInstaller, FILE_ALL_ACCESS, kToContents},
                                     {sec::kUsers, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, kToContents}}};

sec::Descriptor OwnedBy(const std::string& owner) {
  sec::Descriptor descriptor = sec::DefaultDescriptor();
  descriptor.owner = owner;
  return descriptor;
}

class InstallFolderTest : public SetupTest {
 protected:
  CFolderGuard m_guard{FolderFullControl::kSystemAdministratorsAndTrustedInstaller};
};

struct Accepted {
  const char* name;
  std::function<void()> arrange;
  std::wstring folder;
  std::vector<std::wstring> created;
};

class AcceptedFolderTest : public InstallFolderTest, public testing::WithParamInterface<Accepted> {};

TEST_P(AcceptedFolderTest, IsTakenSecuredAndHeld) {
  const Accepted& c = GetParam();
  c.arrange();
  SetupOutcome outcome = PrepareInstallFolder(m_guard, c.folder);
  EXPECT_EQ(outcome.dwExitCode, 0u);
  EXPECT_EQ(outcome.text, L"");
  EXPECT_EQ(m_guard.CreatedFolders(), c.created);
  for (const std::wstring& created : c.created) EXPECT_EQ(sec::DescriptorOf(Host(created)), kProtected);
  EXPECT_EQ(sec::DescriptorOf(Host(c.folder)).owner, sec::kAdministrators);
  EXPECT_EQ(sec::DescriptorOf(Host(c.folder)).dacl, kProtected.dacl);
  EXPECT_FALSE(Exists(c.folder + L"\\~TolmaricSetup.write-test"));
  // Held: not even an administrator can rename it away.
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(MoveFileExW(c.folder.c_str(), (c.folder + L".moved").c_str(), 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  m_guard.Release();
  ExpectNothingHeldAndNoFaults();
}

INSTANTIATE_TEST_SUITE_P(
    Folders, AcceptedFolderTest,
    testing::Values(
        Accepted{"default_folder", [] {}, L"C:\\Program Files\\Tolmaric", {L"C:\\Program Files\\Tolmaric"}},
        Accepted{"new_path_below_the_drive_root",
                 [] {},
                 L"C:\\Apps\\Radio\\Tolmaric",
                 {L"C:\\Apps", L"C:\\Apps\\Radio", L"C:\\Apps\\Radio\\Tolmaric"}},
        // An administrator's folder in the drive root gives every user DELETE on it,
        // which the hold keeps out and the descriptor takes away.
        Accepted{
            "admin_made_folder_in_the_drive_root", [] { SetupTest::MakeFolder(L"C:\\Tolmaric"); }, L"C:\\Tolmaric", {}},
        Accepted{"installed_copy_with_a_leftover",
                 [] {
                   SetupTest::MakeFolder(L"C:\\Program Files\\Tolmaric", kProtected);
                   SetupTest::MakeFolder(L"C:\\Program Files\\Tolmaric\\~TolmaricSetup.previous", kProtected);
                   for (const wchar_t* name : {L"Tolmaric.exe", L"Morvathen.exe", L"DIFXAPI.dll", L"Uninstall.exe"}) {
                     SetupTest::WriteText(std::wstring(L"C:\\Program Files\\Tolmaric\\") + name, "new");
                     SetupTest::WriteText(
                         std::wstring(L"C:\\Program Files\\Tolmaric\\~TolmaricSetup.previous\\") + name, "old");
                   }
                 },
                 L"C:\\Program Files\\Tolmaric",
                 {}}),
    CaseName());

struct Refused {
  const char* name;
  std::function<void()> arrange;
  std::wstring folder;
  DWORD exitCode;
  std::wstring text;
  std::wstring mustNotExist;
};

class RefusedFolderTest : public InstallFolderTest, public testing::WithParamInterface<Refused> {};

TEST_P(RefusedFolderTest, IsRefusedWithNothingCreated) {
  const Refused& c = GetParam();
  c.arrange();
  SetupOutcome outcome = PrepareInstallFolder(m_guard, c.folder);
  EXPECT_EQ(outcome.dwExitCode, c.exitCode);
  EXPECT_EQ(outcome.text, c.text);
  EXPECT_FALSE(m_guard.IsHeld());
  EXPECT_FALSE(Exists(c.mustNotExist));
  ExpectNothingHeldAndNoFaults();
}

const std::string kUser = sec::kStandardUser;
const std::wstring kUserText = L"S-1-5-21-1004336348-1177238915-682003330-1002";

INSTANTIATE_TEST_SUITE_P(
    Folders, RefusedFolderTest,
    testing::Values(
        Refused{"parent_that_every_user_may_rename", [] { SetupTest::MakeFolder(L"C:\\Tools"); },
                L"C:\\Tools\\Tolmaric", EXIT_FOLDER_OPEN_TO_OTHERS,
                L"The folder \"C:\\Tools\" lets Authenticated Users (S-1-5-11) rename or delete it.",
                L"C:\\Tools\\Tolmaric"},
        Refused{"parent_owned_by_a_user", [] { SetupTest::MakeFolder(L"C:\\UserApps", OwnedBy(kUser)); },
                L"C:\\UserApps\\Tolmaric", EXIT_FOLDER_FOREIGN_OWNER,
                L"The folder \"C:\\UserApps\" belongs to another account (" + kUserText +
                    L"), who could change what it holds.",
                L"C:\\UserApps\\Tolmaric"},
        Refused{"folder_owned_by_a_user", [] { SetupTest::MakeFolder(L"C:\\Program Files\\Tolmaric", OwnedBy(kUser)); },
                L"C:\\Program Files\\Tolmaric", EXIT_FOLDER_FOREIGN_OWNER,
                L"The folder \"C:\\Program Files\\Tolmaric\" belongs to another account (" + kUserText +
                    L"), who could change what it holds.",
                L"C:\\Program Files\\Tolmaric\\~TolmaricSetup.write-test"},
        Refused{"parent_that_is_a_link",
                [] {
                  SetupTest::MakeFolder(L"C:\\Elsewhere", kProtected);
                  std::filesystem::create_directory_symlink(SetupTest::Host(L"C:\\Elsewhere"),
                                                            SetupTest::Host(L"C:\\Linked"));
                },
                L"C:\\Linked\\Tolmaric", EXIT_FOLDER_LINKED,
                L"The folder \"C:\\Linked\" is a link (a reparse point): what lies below it would be somewhere else.",
                L"C:\\Elsewhere\\Tolmaric"},
        Refused{"folder_with_a_foreign_file",
                [] {
                  SetupTest::MakeFolder(L"C:\\Program Files\\Tolmaric", kProtected);
                  SetupTest::WriteText(L"C:\\Program Files\\Tolmaric\\wlanapi.dll", "planted");
                },
                L"C:\\Program Files\\Tolmaric", EXIT_FOLDER_FOREIGN_FILES,
                L"The folder \"C:\\Program Files\\Tolmaric\" holds \"wlanapi.dll\", which is not one of the product's "
                L"files as the setup leaves them.",
                L"C:\\Program Files\\Tolmaric\\~TolmaricSetup.write-test"},
        Refused{"a_file_below_the_path", [] { SetupTest::WriteText(L"C:\\Apps", "a file"); }, L"C:\\Apps\\Tolmaric",
                EXIT_FOLDER_NOT_WRITABLE, L"A file has the name of the folder \"C:\\Apps\".", L"C:\\Apps\\Tolmaric"}),
    CaseName());

// The descriptor that is set leaves a file made before it in place: the second listing
// finds what a user put there between the first listing and the descriptor.
TEST_F(InstallFolderTest, AFilePlantedBeforeTheDescriptorIsSeenAfterIt) {
  MakeFolder(L"C:\\Tolmaric");
  winsim::OnCall("SetSecurityInfo", 1, [] {
    sec::RunAs(sec::StandardUserToken(), [] {
      HANDLE planted = CreateFileW(L"C:\\Tolmaric\\wlanapi.dll", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
      EXPECT_NE(planted, INVALID_HANDLE_VALUE);
      CloseHandle(planted);
    });
  });
  SetupOutcome outcome = PrepareInstallFolder(m_guard, L"C:\\Tolmaric");
  EXPECT_EQ(outcome.dwExitCode, EXIT_FOLDER_FOREIGN_FILES);
  EXPECT_EQ(outcome.text,
            L"The folder \"C:\\Tolmaric\" holds \"wlanapi.dll\", which is not one of the product's files as the setup "
            L"leaves them.");
  ExpectNothingHeldAndNoFaults();
}

// What the refusal of a parent that every user may rename stops: with the folder taken
// there, a user renames the parent away and puts a folder of their own in its place.
TEST_F(InstallFolderTest, TheRefusedParentCouldBeTakenAwayByAUser) {
  MakeFolder(L"C:\\Tools");
  BOOL renamed = FALSE;
  sec::RunAs(sec::StandardUserToken(), [&renamed] {
    renamed = MoveFileExW(L"C:\\Tools", L"C:\\Tools.away", 0) && CreateDirectoryW(L"C:\\Tools", nullptr);
  });
  EXPECT_TRUE(renamed);
  // The folder the setup makes in the drive root instead cannot be.
  ASSERT_EQ(PrepareInstallFolder(m_guard, L"C:\\Apps\\Tolmaric").dwExitCode, 0u);
  m_guard.Release();
  sec::RunAs(sec::StandardUserToken(), [&renamed] { renamed = MoveFileExW(L"C:\\Apps", L"C:\\Apps.away", 0); });
  EXPECT_FALSE(renamed);
  ExpectNothingHeldAndNoFaults();
}

}  // namespace
