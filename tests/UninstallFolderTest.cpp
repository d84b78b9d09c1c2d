// What Uninstall.exe deletes itself: behind the folder guard's hold of the whole path,
// the product's files tried again while in use, its own file and the folders by a hidden
// interpreter (or at once from NSIS's copy elsewhere), and the folders the setup made on
// the way only while they are still the ones it made and safe.
#include <windows.h>

#include <filesystem>

#include "CaseName.h"
#include "CreatedFolders.h"
#include "ProductRules.h"
#include "SetupFixture.h"
#include "SetupSession.h"
#include "UninstallFolder.h"
#include "winsim/control_process.h"

namespace {

namespace sec = winsim::security;
namespace proc = winsim::process;

const BYTE kToContents = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
const sec::Descriptor kProtected = {sec::kAdministrators,
                                    true,
                                    {{sec::kSystem, FILE_ALL_ACCESS, kToContents},
                                     {sec::kAdministrators, FILE_ALL_ACCESS, kToContents},
                                     {sec::kTrustedInstaller, FILE_ALL_ACCESS, kToContents},
                                     {sec::kUsers, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, kToContents}}};
// An odd name the setup takes: blanks, & ^ ! ( ) , = and letters beyond ASCII.
const std::wstring kParent = L"C:\\Apps & Co ^ (x) !, y = z";
const std::wstring kFolder = kParent + L"\\T\u00f6lmaric \u0141";
const std::wstring kSystem = L"C:\\Windows\\system32";
const std::wstring kCmd = kSystem + L"\\cmd.exe";

class UninstallFolderTest : public SetupTest {
 protected:
  void SetUp() override {
    SetupTest::SetUp();
    MakeFolder(kParent, kProtected);
    MakeFolder(kFolder, kProtected);
    for (const wchar_t* name : {L"Tolmaric.exe", L"DIFXAPI.dll", L"Uninstall.exe"})
      WriteText(kFolder + L"\\" + name, "x");
    DWORD dwError = 0;
    ASSERT_TRUE(WriteCreatedFolders(IdentifyFolders({kParent}), dwError));
    proc::ScriptProgram(kCmd, {});
  }
  // The session as Uninstall.exe runs it, from its first step to its last.
  SetupOutcome Remove(bool fRunsFromFolder) {
    CSetupSession session;
    SetupOutcome outcome = session.HoldFolderForRemoval(kFolder);
    if (outcome.Succeeded()) outcome = session.DeleteFiles(kFolder, {L"Tolmaric.exe", L"DIFXAPI.dll"});
    if (outcome.Succeeded()) outcome = session.DeleteUninstaller(kFolder, fRunsFromFolder);
    session.End();
    return outcome;
  }
};

TEST_F(UninstallFolderTest, TheCommandLineNamesEveryPathInQuotationMarksAndNoVariableButTheAttributes) {
  EXPECT_EQ(
      SelfDeleteCommandLine(kSystem, L"C:\\A & B", {L"C:\\P"}),
      L"\"C:\\Windows\\system32\\cmd.exe\" /d /v:off /c for /l %i in (1,1,30) do ((for %a in (\"C:\\A & B\") do set "
      L"\"TOLMARIC_FOLDER_ATTRIBUTES=x%~aax\") & \"C:\\Windows\\system32\\cmd.exe\" /d /v:off /c if not "
      L"\"%TOLMARIC_FOLDER_ATTRIBUTES:~0,2%%TOLMARIC_FOLDER_ATTRIBUTES:l=%\"==\"xd%TOLMARIC_FOLDER_ATTRIBUTES%\" exit "
      L"1 "
      L"& if errorlevel 1 (exit /b 1) else (del /f /q \"C:\\A & B\\Uninstall.exe\" 2>nul & if exist "
      L"\"C:\\A & B\\Uninstall.exe\" (\"C:\\Windows\\system32\\ping.exe\" -n 2 127.0.0.1 >nul) else (rmdir \"C:\\A & "
      L"B\" 2>nul & rmdir \"C:\\P\" 2>nul & exit /b 0)))");
}

TEST_F(UninstallFolderTest, FromTheFolderAHiddenInterpreterDeletesItAndTheFolderTheSetupMade) {
  winsim::shell::SetEnvironment(kAttributesVariable, L"left from somebody");
  SetupOutcome outcome = Remove(true);
  EXPECT_EQ(outcome.dwExitCode, 0u);
  EXPECT_EQ(outcome.text, L"");
  EXPECT_EQ(Listing(kFolder), (std::map<std::string, std::string>{{"Uninstall.exe", "x"}}));
  auto starts = proc::Starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].applicationName, kCmd);
  EXPECT_EQ(starts[0].commandLine, SelfDeleteCommandLine(kSystem, kFolder, {kParent}));
  EXPECT_EQ(starts[0].creationFlags, static_cast<DWORD>(CREATE_NO_WINDOW));
  EXPECT_FALSE(starts[0].inheritHandles);
  EXPECT_EQ(starts[0].currentDirectory, kSystem);
  // The variable that the first interpreter must not expand is not set when it starts.
  for (const std::wstring& variable : starts[0].environment) {
    EXPECT_NE(variable.rfind(std::wstring(kAttributesVariable) + L"=", 0), 0u) << variable.c_str();
  }
  ExpectNothingHeldAndNoFaults();
}

TEST_F(UninstallFolderTest, FromElsewhereItDeletesEverythingItselfThenTheFolderTheSetupMade) {
  SetupOutcome outcome = Remove(false);
  EXPECT_EQ(outcome.dwExitCode, 0u);
  EXPECT_FALSE(Exists(kParent));
  EXPECT_EQ(proc::Starts().size(), 0u);
  ExpectNothingHeldAndNoFaults();
}

struct MadeFolderChange {
  const char* name;
  std::function<void()> change;
};

class MadeFolderChangeTest : public UninstallFolderTest, public testing::WithParamInterface<MadeFolderChange> {};

// A folder the setup made that is no longer the one it made, or that users could now
// change, stays; the install folder itself goes all the same.
TEST_P(MadeFolderChangeTest, StaysWhereItIsNoLongerAsTheSetupLeftIt) {
  GetParam().change();
  SetupOutcome outcome = Remove(false);
  EXPECT_EQ(outcome.dwExitCode, 0u);
  EXPECT_FALSE(Exists(kFolder));
  EXPECT_TRUE(Exists(kParent));
  ExpectNothingHeldAndNoFaults();
}

INSTANTIATE_TEST_SUITE_P(
    Changes, MadeFolderChangeTest,
    testing::Values(MadeFolderChange{"replaced_by_another_folder",
                                     [] {
                                       DWORD dwError = 0;
                                       // The record names an object that is gone.
                                       ASSERT_TRUE(WriteCreatedFolders({{kParent, 1, 12345, 0}}, dwError));
                                     }},
                    MadeFolderChange{"opened_to_users",
                                     [] {
                                       sec::Descriptor open = kProtected;
                                       open.dacl.push_back({sec::kAuthenticatedUsers, FILE_GENERIC_WRITE, 0});
                                       sec::SetDescriptor(SetupTest::Host(kParent), open);
                                     }}),
    CaseName());

struct UnsafePath {
  const char* name;
  std::function<void()> change;
  std::wstring text;
};

class UnsafePathTest : public UninstallFolderTest, public testing::WithParamInterface<UnsafePath> {};

TEST_P(UnsafePathTest, DeletesNothingAndSaysWhy) {
  GetParam().change();
  const auto before = Listing(kFolder);
  SetupOutcome outcome = Remove(true);
  EXPECT_EQ(outcome.dwExitCode, EXIT_FOLDER_NOT_SAFE);
  EXPECT_EQ(outcome.text, GetParam().text);
  EXPECT_EQ(Listing(kFolder), before);
  EXPECT_EQ(proc::Starts().size(), 0u);
  ExpectNothingHeldAndNoFaults();
}

INSTANTIATE_TEST_SUITE_P(
    Paths, UnsafePathTest,
    testing::Values(UnsafePath{"parent_that_users_may_rename",
                               [] { sec::SetDescriptor(SetupTest::Host(kParent), sec::DefaultDescriptor()); },
                               L"The folder \"" + kParent +
                                   L"\" lets Authenticated Users (S-1-5-11) rename or delete it. Nothing is deleted."},
                    UnsafePath{"folder_that_users_may_take_over",
                               [] {
                                 sec::Descriptor open = kProtected;
                                 open.dacl.push_back({sec::kUsers, WRITE_OWNER, 0});
                                 sec::SetDescriptor(SetupTest::Host(kFolder), open);
                               },
                               L"The folder \"" + kFolder +
                                   L"\" lets Users (S-1-5-32-545) take it over. Nothing is deleted."}),
    CaseName());

TEST_F(UninstallFolderTest, AFileStillInUseIsTriedAgainAndNamed) {
  HANDLE inUse = CreateFileW((kFolder + L"\\DIFXAPI.dll").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(inUse, INVALID_HANDLE_VALUE);
  SetupOutcome outcome = Remove(true);
  CloseHandle(inUse);
  EXPECT_EQ(outcome.dwExitCode, EXIT_FILES_NOT_REMOVED);
  EXPECT_EQ(outcome.text, kFolder + L"\\DIFXAPI.dll could not be deleted.");
  EXPECT_EQ(winsim::Sleeps(), std::vector<DWORD>(kDeletePolls, kDeletePollMs));
  EXPECT_EQ(proc::Starts().size(), 0u);
  ExpectNothingHeldAndNoFaults();
}

TEST_F(UninstallFolderTest, AKeptAsideCopyGoesWithTheFiles) {
  MakeFolder(kFolder + L"\\~TolmaricSetup.previous", kProtected);
  for (const wchar_t* name : {L"Tolmaric.exe", L"Morvathen.exe", L"DIFXAPI.dll", L"Uninstall.exe"}) {
    WriteText(kFolder + L"\\~TolmaricSetup.previous\\" + name, "old");
  }
  SetupOutcome outcome = DeleteInstalledFiles(kFolder, {L"Tolmaric.exe", L"~TolmaricSetup.previous"});
  EXPECT_EQ(outcome.dwExitCode, 0u);
  EXPECT_EQ(Listing(kFolder), (std::map<std::string, std::string>{{"DIFXAPI.dll", "x"}, {"Uninstall.exe", "x"}}));
  ExpectNothingHeldAndNoFaults();
}

TEST_F(UninstallFolderTest, TheRecordOfTheFoldersMadeRoundTripsAndAnotherValueIsNotTaken) {
  std::vector<CreatedFolder> made = IdentifyFolders({kParent, kFolder});
  DWORD dwError = 0;
  ASSERT_TRUE(WriteCreatedFolders(made, dwError));
  EXPECT_EQ(ReadCreatedFolders(), made);
  HKEY entry = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, PRODUCT_UNINSTALL_KEY, 0, KEY_SET_VALUE, &entry), ERROR_SUCCESS);
  const wchar_t kOther[] = L"C:\\Windows\0";
  ASSERT_EQ(RegSetValueExW(entry, kCreatedFoldersValue, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(kOther),
                           sizeof(kOther)),
            ERROR_SUCCESS);
  RegCloseKey(entry);
  EXPECT_EQ(ReadCreatedFolders(), std::vector<CreatedFolder>{});
  ASSERT_TRUE(WriteCreatedFolders({}, dwError));
  EXPECT_EQ(ReadCreatedFolders(), std::vector<CreatedFolder>{});
  ExpectNothingHeldAndNoFaults();
}

}  // namespace
