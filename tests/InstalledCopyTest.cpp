// The installed copy during an upgrade: kept aside, put back after a failure (with a
// failure injected into each of those steps), a leftover of an upgrade cut short
// settled, and once the new service runs the kept files dropped and a moved copy's old
// folder deleted, never through a folder that somebody else could have changed.
#include <windows.h>

#include <filesystem>
#include <functional>

#include "CaseName.h"
#include "CreatedFolders.h"
#include "InstalledCopy.h"
#include "ProductRules.h"
#include "SetupFixture.h"
#include "SetupSession.h"

namespace {

namespace sec = winsim::security;

const BYTE kToContents = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
const sec::Descriptor kProtected = {sec::kAdministrators,
                                    true,
                                    {{sec::kSystem, FILE_ALL_ACCESS, kToContents},
                                     {sec::kAdministrators, FILE_ALL_ACCESS, kToContents},
                                     {sec::kTrustedInstaller, FILE_ALL_ACCESS, kToContents},
                                     {sec::kUsers, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, kToContents}}};
const std::wstring kFolder = L"C:\\Program Files\\Tolmaric";
const std::wstring kKept = kFolder + L"\\~TolmaricSetup.previous";
const std::vector<std::string> kNames = {"DIFXAPI.dll", "Morvathen.exe", "Tolmaric.exe", "Uninstall.exe"};

std::map<std::string, std::string> Copy(const std::string& which, const std::vector<std::string>& names = kNames) {
  std::map<std::string, std::string> files;
  for (const std::string& name : names) files[name] = which + " " + name;
  return files;
}

class InstalledCopyTest : public SetupTest {
 protected:
  void SetUp() override {
    SetupTest::SetUp();
    MakeFolder(kFolder, kProtected);
    Write(kFolder, Copy("old"));
  }
  static void Write(const std::wstring& folder, const std::map<std::string, std::string>& files) {
    for (const auto& file : files) {
      WriteText(folder + L"\\" + std::wstring(file.first.begin(), file.first.end()), file.second);
    }
  }
  // What NSIS does between the keeping aside and the check: the new copy's files.
  static void WriteNewCopy() { Write(kFolder, Copy("new")); }
  std::wstring KeepAside(const std::wstring& oldFolder = L"") {
    std::vector<std::wstring> details;
    std::wstring result = m_copy.KeepAside(kFolder, oldFolder, details);
    m_details.insert(m_details.end(), details.begin(), details.end());
    return result;
  }

  // With a hasher of its own, which lets its library go again.
  std::vector<std::wstring> PutBack() {
    CFileHasher hasher;
    return m_copy.PutBack(hasher);
  }

  CInstalledCopy m_copy;
  std::vector<std::wstring> m_details;
};

TEST_F(InstalledCopyTest, KeptAsideThenPutBackAfterTheNewFilesWereWritten) {
  EXPECT_EQ(KeepAside(), L"kept");
  EXPECT_EQ(Listing(kKept), Copy("old"));
  EXPECT_EQ(Listing(kFolder), (std::map<std::string, std::string>{{"~TolmaricSetup.previous", "<folder>"}}));
  // Inherited from the secured install folder.
  EXPECT_EQ(sec::DescriptorOf(Host(kKept)).owner, sec::kDefaultProcessUser);
  EXPECT_TRUE(sec::Grants(Host(kKept), sec::AdministratorToken(), FILE_ALL_ACCESS));
  EXPECT_FALSE(sec::Grants(Host(kKept), sec::StandardUserToken(), FILE_ADD_FILE));
  WriteNewCopy();
  EXPECT_EQ(PutBack(), std::vector<std::wstring>{});
  EXPECT_EQ(Listing(kFolder), Copy("old"));
  EXPECT_EQ(m_details, std::vector<std::wstring>{});
  ExpectNothingHeldAndNoFaults();
}

struct KeepFailure {
  const char* name;
  std::function<void()> inject;
  std::wstring result;
  std::map<std::string, std::string> folder;  // what the install folder holds afterwards
  std::map<std::string, std::string> kept;    // and the kept-aside folder
  std::vector<std::wstring> details;
};

class KeepFailureTest : public InstalledCopyTest, public testing::WithParamInterface<KeepFailure> {};

TEST_P(KeepFailureTest, LeavesTheFolderAsItSays) {
  GetParam().inject();
  EXPECT_EQ(KeepAside(), GetParam().result);
  EXPECT_EQ(Listing(kFolder), GetParam().folder);
  EXPECT_EQ(Listing(kKept), GetParam().kept);
  EXPECT_EQ(m_details, GetParam().details);
  ExpectNothingHeldAndNoFaults();
}

std::map<std::string, std::string> With(std::map<std::string, std::string> files, const std::string& name,
                                        const std::string& content) {
  files[name] = content;
  return files;
}

// Morvathen.exe is the second file the keeping aside moves.
INSTANTIATE_TEST_SUITE_P(
    Steps, KeepFailureTest,
    testing::Values(KeepFailure{"a_file_that_cannot_be_moved_is_copied",
                                [] { winsim::FailCall("MoveFileExW", ERROR_SHARING_VIOLATION, 1, 1); },
                                L"kept",
                                {{"Morvathen.exe", "old Morvathen.exe"}, {"~TolmaricSetup.previous", "<folder>"}},
                                Copy("old"),
                                {kFolder + L"\\Morvathen.exe cannot be moved; a copy of it is kept aside."}},
                    KeepFailure{"a_file_that_can_be_neither_moved_nor_copied_undoes_it",
                                [] {
                                  winsim::FailCall("MoveFileExW", ERROR_SHARING_VIOLATION, 1, 1);
                                  winsim::FailCall("CopyFileW", ERROR_ACCESS_DENIED);
                                },
                                kFolder + L"\\Morvathen.exe can be neither moved nor copied aside",
                                Copy("old"),
                                {},
                                {}},
                    KeepFailure{"no_kept_aside_folder",
                                [] { winsim::FailCall("CreateDirectoryW", ERROR_ACCESS_DENIED); },
                                kKept + L" cannot be created",
                                Copy("old"),
                                {},
                                {}}),
    CaseName());

// The rollback after a failure that came after the files were written, with a failure
// injected into its own steps: a kept file that cannot be moved back is copied, one
// that can be neither stays kept and is named.
struct PutBackFailure {
  const char* name;
  std::function<void()> inject;
  std::vector<std::wstring> notPutBack;
  std::map<std::string, std::string> folder;
  std::map<std::string, std::string> kept;
};

class PutBackFailureTest : public InstalledCopyTest, public testing::WithParamInterface<PutBackFailure> {};

TEST_P(PutBackFailureTest, PutsBackWhatItCanAndNamesTheRest) {
  ASSERT_EQ(KeepAside(), L"kept");
  WriteNewCopy();
  GetParam().inject();
  EXPECT_EQ(PutBack(), GetParam().notPutBack);
  EXPECT_EQ(Listing(kFolder), GetParam().folder);
  EXPECT_EQ(Listing(kKept), GetParam().kept);
  ExpectNothingHeldAndNoFaults();
}

// The put back moves the files in the order DIFXAPI.dll is third of.
std::map<std::string, std::string> OldWithout(const std::string& name) {
  std::map<std::string, std::string> files = Copy("old");
  files.erase(name);
  return files;
}

INSTANTIATE_TEST_SUITE_P(
    Steps, PutBackFailureTest,
    testing::Values(PutBackFailure{"move_back_fails_and_the_copy_does_it",
                                   [] { winsim::FailCall("MoveFileExW", ERROR_SHARING_VIOLATION, 2, 1); },
                                   {},
                                   Copy("old"),
                                   {}},
                    PutBackFailure{"move_and_copy_back_fail",
                                   [] {
                                     winsim::FailCall("MoveFileExW", ERROR_SHARING_VIOLATION, 2, 1);
                                     winsim::FailCall("CopyFileW", ERROR_ACCESS_DENIED);
                                   },
                                   {L"DIFXAPI.dll"},
                                   With(OldWithout("DIFXAPI.dll"), "~TolmaricSetup.previous", "<folder>"),
                                   {{"DIFXAPI.dll", "old DIFXAPI.dll"}}},
                    PutBackFailure{"a_kept_file_that_cannot_be_read_is_moved_back",
                                   [] { winsim::FailCall("BCryptOpenAlgorithmProvider", 0xC0000001u); },
                                   {},
                                   Copy("old"),
                                   {}}),
    CaseName());

TEST_F(InstalledCopyTest, WhatTheOldCopyLackedGoesAndWhatWasOnlyCopiedStays) {
  DeleteFileW((kFolder + L"\\DIFXAPI.dll").c_str());
  winsim::FailCall("MoveFileExW", ERROR_SHARING_VIOLATION, 1, 1);
  ASSERT_EQ(KeepAside(), L"kept");
  // NSIS could not replace the Morvathen.exe that stayed in use; the others are new.
  Write(kFolder, Copy("new", {"DIFXAPI.dll", "Tolmaric.exe", "Uninstall.exe"}));
  EXPECT_EQ(PutBack(), std::vector<std::wstring>{});
  EXPECT_EQ(Listing(kFolder), OldWithout("DIFXAPI.dll"));
  ExpectNothingHeldAndNoFaults();
}

TEST_F(InstalledCopyTest, AFailedKeepingAsideLeavesNothingToPutBack) {
  winsim::FailCall("CreateDirectoryW", ERROR_ACCESS_DENIED);
  ASSERT_NE(KeepAside(), L"kept");
  EXPECT_EQ(PutBack(), std::vector<std::wstring>{});
  EXPECT_EQ(Listing(kFolder), Copy("old"));
  ExpectNothingHeldAndNoFaults();
}

TEST_F(InstalledCopyTest, ALeftoverGivesBackWhatTheFolderLacksAndGoesOnceTheNewCopyRuns) {
  MakeFolder(kKept, kProtected);
  Write(kKept, Copy("older"));
  DeleteFileW((kFolder + L"\\Tolmaric.exe").c_str());
  DeleteFileW((kFolder + L"\\DIFXAPI.dll").c_str());
  std::vector<std::wstring> details;
  SetupOutcome outcome = m_copy.PutBackLeftover(kFolder, details);
  EXPECT_EQ(outcome.dwExitCode, 0u);
  EXPECT_EQ(details, std::vector<std::wstring>{
                         kKept + L" is left from an upgrade that did not end: what is missing comes back."});
  EXPECT_EQ(Listing(kFolder),
            With(With(With(Copy("old", {"Morvathen.exe", "Uninstall.exe"}), "Tolmaric.exe", "older Tolmaric.exe"),
                      "DIFXAPI.dll", "older DIFXAPI.dll"),
                 "~TolmaricSetup.previous", "<folder>"));
  EXPECT_EQ(Listing(kKept), Copy("older", {"Morvathen.exe", "Uninstall.exe"}));
  // No service was registered (no keeping aside): the rest goes once the new one runs.
  details.clear();
  m_copy.Finish(kFolder, details);
  EXPECT_FALSE(Exists(kKept));
  EXPECT_EQ(details, std::vector<std::wstring>{});
  ExpectNothingHeldAndNoFaults();
}

TEST_F(InstalledCopyTest, ALeftoverBeforeAnUpgradeMakesWayForTheInstalledCopy) {
  MakeFolder(kKept, kProtected);
  Write(kKept, Copy("older"));
  std::vector<std::wstring> details;
  ASSERT_EQ(m_copy.PutBackLeftover(kFolder, details).dwExitCode, 0u);
  EXPECT_EQ(KeepAside(), L"kept");
  EXPECT_EQ(Listing(kKept), Copy("old"));
  ExpectNothingHeldAndNoFaults();
}

TEST_F(InstalledCopyTest, ALeftoverThatCannotComeBackFailsTheSetup) {
  MakeFolder(kKept, kProtected);
  Write(kKept, Copy("older"));
  DeleteFileW((kFolder + L"\\Tolmaric.exe").c_str());
  winsim::FailCall("MoveFileExW", ERROR_ACCESS_DENIED);
  std::vector<std::wstring> details;
  SetupOutcome outcome = m_copy.PutBackLeftover(kFolder, details);
  EXPECT_EQ(outcome.dwExitCode, EXIT_FILES_NOT_WRITTEN);
  EXPECT_EQ(outcome.text, L"The kept-aside " + kKept + L"\\Tolmaric.exe cannot be put back (error 5).");
  ExpectNothingHeldAndNoFaults();
}

TEST_F(InstalledCopyTest, AKeptFileStillInUseGoesAtTheNextRestart) {
  ASSERT_EQ(KeepAside(), L"kept");
  WriteNewCopy();
  HANDLE inUse = CreateFileW((kKept + L"\\Tolmaric.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             0, nullptr);
  ASSERT_NE(inUse, INVALID_HANDLE_VALUE);
  std::vector<std::wstring> details;
  m_copy.Finish(kFolder, details);
  CloseHandle(inUse);
  EXPECT_EQ(winsim::files::DeletedAtRestart(), (std::vector<std::wstring>{kKept + L"\\Tolmaric.exe", kKept}));
  EXPECT_EQ(Listing(kKept), Copy("old", {"Tolmaric.exe"}));
  ExpectNothingHeldAndNoFaults();
}

// A move: the installed copy in C:\Old\Tolmaric, whose setup made C:\Old.
class MovedCopyTest : public InstalledCopyTest {
 protected:
  void SetUp() override {
    InstalledCopyTest::SetUp();
    MakeFolder(kOldParent, kProtected);
    MakeFolder(kOld, kProtected);
    Write(kOld, Copy("old"));
    DWORD dwError = 0;
    ASSERT_TRUE(WriteCreatedFolders(IdentifyFolders({kOldParent}), dwError));
  }
  const std::wstring kOldParent = L"C:\\Old";
  const std::wstring kOld = L"C:\\Old\\Tolmaric";
};

TEST_F(MovedCopyTest, TheOldFolderAndTheFolderItsSetupMadeGoOnceTheNewCopyRuns) {
  // The new folder is empty before the new files: the setup made it.
  for (const std::string& name : kNames)
    DeleteFileW((kFolder + L"\\" + std::wstring(name.begin(), name.end())).c_str());
  ASSERT_EQ(KeepAside(kOld), L"kept");
  EXPECT_TRUE(m_copy.Moves());
  WriteNewCopy();
  std::vector<std::wstring> details;
  m_copy.Finish(kFolder, details);
  EXPECT_EQ(m_details, std::vector<std::wstring>{L"The installed copy in " + kOld + L" moves to " + kFolder + L"."});
  EXPECT_EQ(details, std::vector<std::wstring>{L"The old copy in " + kOld + L" is removed."});
  EXPECT_FALSE(Exists(kOldParent));
  EXPECT_EQ(Listing(kFolder), Copy("new"));
  ExpectNothingHeldAndNoFaults();
}

struct OldPathChange {
  const char* name;
  std::function<void()> change;
  std::wstring why;
};

class OldPathChangeTest : public MovedCopyTest, public testing::WithParamInterface<OldPathChange> {};

// Between the install and the move, the old folder's parent was swapped for a link to
// another folder that holds files of the same names, or opened to every user: nothing
// is deleted, neither there nor in the old folder.
TEST_P(OldPathChangeTest, DeletesNothing) {
  ASSERT_EQ(KeepAside(kOld), L"kept");
  GetParam().change();
  const auto victim = Listing(L"C:\\Victim\\Tolmaric");
  const auto old = Listing(kOld);
  std::vector<std::wstring> details;
  m_copy.Finish(kFolder, details);
  EXPECT_EQ(details, std::vector<std::wstring>{L"The old copy in " + kOld + L" is left: " + GetParam().why});
  EXPECT_EQ(Listing(L"C:\\Victim\\Tolmaric"), victim);
  EXPECT_EQ(Listing(kOld), old);
  EXPECT_FALSE(old.empty());
  ExpectNothingHeldAndNoFaults();
}

INSTANTIATE_TEST_SUITE_P(
    Changes, OldPathChangeTest,
    testing::Values(
        OldPathChange{"parent_swapped_for_a_link",
                      [] {
                        SetupTest::MakeFolder(L"C:\\Victim\\Tolmaric");
                        for (const std::string& name : kNames) {
                          SetupTest::WriteText(L"C:\\Victim\\Tolmaric\\" + std::wstring(name.begin(), name.end()),
                                               "another program's " + name);
                        }
                        std::filesystem::rename(SetupTest::Host(L"C:\\Old"), SetupTest::Host(L"C:\\Old.real"));
                        std::filesystem::create_directory_symlink(SetupTest::Host(L"C:\\Victim"),
                                                                  SetupTest::Host(L"C:\\Old"));
                      },
                      L"The folder \"C:\\Old\" is a link (a reparse point): what lies below it would be somewhere "
                      L"else."},
        OldPathChange{"parent_opened_to_every_user",
                      [] { sec::SetDescriptor(SetupTest::Host(L"C:\\Old"), sec::DefaultDescriptor()); },
                      L"The folder \"C:\\Old\" lets Authenticated Users (S-1-5-11) rename or delete it."}),
    CaseName());

// Without the guard's second hold the link's target is what goes: the attack works.
TEST_F(MovedCopyTest, DeletingThroughTheSwappedParentHitsTheLinksTarget) {
  MakeFolder(L"C:\\Victim\\Tolmaric");
  WriteText(L"C:\\Victim\\Tolmaric\\Tolmaric.exe", "another program's Tolmaric.exe");
  std::filesystem::rename(Host(kOldParent), Host(L"C:\\Old.real"));
  std::filesystem::create_directory_symlink(Host(L"C:\\Victim"), Host(kOldParent));
  EXPECT_TRUE(DeleteFileW((kOld + L"\\Tolmaric.exe").c_str()));
  EXPECT_FALSE(Exists(L"C:\\Victim\\Tolmaric\\Tolmaric.exe"));
}

// A failed move takes the new folder away again, with the folders this run made for it,
// and the entry gets back the old copy's record of the folders its setup made.
TEST_F(MovedCopyTest, AFailedMoveTakesItsNewFolderAwayAndRestoresTheRecord) {
  CSetupSession session;
  const std::wstring folder = L"C:\\New\\Radio\\Tolmaric";
  ASSERT_EQ(session.PrepareFolder(folder).dwExitCode, 0u);
  std::vector<std::wstring> details;
  ASSERT_EQ(session.KeepAside(folder, kOld, details), L"kept");
  // The files written and hashed ahead; the rollback comes before their check.
  session.BeginWriting();
  Write(folder, Copy("new"));
  for (const std::string& name : kNames) session.FileWritten(folder + L"\\" + std::wstring(name.begin(), name.end()));
  ASSERT_EQ(session.RecordCreatedFolders().dwExitCode, 0u);
  std::vector<CreatedFolder> recorded = ReadCreatedFolders();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].path, L"C:\\New");
  EXPECT_EQ(recorded[1].path, L"C:\\New\\Radio");

  EXPECT_EQ(session.RollBackFiles(), std::vector<std::wstring>{});
  EXPECT_FALSE(Exists(L"C:\\New"));
  EXPECT_EQ(session.RestoreCreatedFolders().dwExitCode, 0u);
  EXPECT_EQ(ReadCreatedFolders(), IdentifyFolders({kOldParent}));
  EXPECT_EQ(Listing(kOld), Copy("old"));
  session.End();
  ExpectNothingHeldAndNoFaults();
}

}  // namespace
