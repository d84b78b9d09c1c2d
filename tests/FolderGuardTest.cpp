// The folder guard on folder states of the folder itself and of each folder on its way
// (owners, access entries, links, files), what it creates and holds, the descriptor it
// sets, what it accepts inside, and the texts of its verdicts; on winsim's drive C:.
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "CaseName.h"
#include "DriveFixture.h"
#include "FolderGuard.h"
#include "winsim/console_capture.h"

namespace {

namespace sec = winsim::security;

const BYTE kToAll = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
const ACCESS_MASK kReadAndExecute = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
const char kAnotherAdministrator[] = "S-1-5-21-1004336348-1177238915-682003330-500";
const wchar_t kFolder[] = L"C:\\Apps\\Tolmaric";

// What the guard gives the install folder and every folder it creates on the way.
const sec::Descriptor kInstallFolder = {sec::kAdministrators,
                                        true,
                                        {{sec::kSystem, FILE_ALL_ACCESS, kToAll},
                                         {sec::kAdministrators, FILE_ALL_ACCESS, kToAll},
                                         {sec::kTrustedInstaller, FILE_ALL_ACCESS, kToAll},
                                         {sec::kUsers, kReadAndExecute, kToAll}}};

// A folder only administrators may change, owned by `owner`, with `more` entries after
// the administrators' own.
sec::Descriptor Protected(std::vector<sec::Ace> more = {}, const std::string& owner = sec::kAdministrators) {
  sec::Descriptor descriptor = kInstallFolder;
  descriptor.owner = owner;
  descriptor.dacl.insert(descriptor.dacl.end(), more.begin(), more.end());
  return descriptor;
}

struct Verdict {
  FolderFault fault;
  std::wstring folder;
  std::string account;
  ACCESS_MASK rights;
  DWORD error;
  bool operator==(const Verdict& other) const {
    return fault == other.fault && folder == other.folder && account == other.account && rights == other.rights &&
           error == other.error;
  }
};
std::ostream& operator<<(std::ostream& out, const Verdict& v) {
  return out << "{fault " << static_cast<int>(v.fault) << ", " << winsim::console::Utf8(v.folder) << ", " << v.account
             << ", rights 0x" << std::hex << v.rights << std::dec << ", error " << v.error << "}";
}
Verdict Of(const FolderVerdict& verdict) {
  return {verdict.fault, verdict.folder, winsim::console::Utf8(verdict.account), verdict.rights, verdict.error};
}
const Verdict kAccepted = {FolderFault::kNone, L"", "", 0, 0};

class FolderGuardTest : public DriveTest {
 public:
  using DriveTest::Host;
  using DriveTest::MadeInTheRootBy;
  using DriveTest::PlantFile;
  using DriveTest::PlantFolder;
  using DriveTest::PlantLink;

 protected:
  // Every host path below the root with its descriptor: what a refusal must leave alone.
  std::map<std::string, sec::Descriptor> Snapshot() const {
    std::map<std::string, sec::Descriptor> tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_root)) {
      tree[entry.path().string()] = sec::DescriptorOf(entry.path().string());
    }
    return tree;
  }
};

struct FolderStateCase {
  const char* name;
  const wchar_t* folder;
  std::function<void(FolderGuardTest&)> plant;
  Verdict take;  // what Take says
  Verdict hold;  // what Hold says
};
void PrintTo(const FolderStateCase& c, std::ostream* out) { *out << c.name; }

class FolderStateTest : public FolderGuardTest, public testing::WithParamInterface<FolderStateCase> {};

TEST_P(FolderStateTest, TakeAndHoldRefuseWhatOthersCouldChangeAndChangeNothingThen) {
  const FolderStateCase& c = GetParam();
  c.plant(*this);
  const auto before = Snapshot();
  for (bool take : {true, false}) {
    SCOPED_TRACE(take ? "Take" : "Hold");
    CFolderGuard guard(FolderFullControl::kSystemAdministratorsAndTrustedInstaller);
    const FolderVerdict verdict = take ? guard.Take(c.folder) : guard.Hold(c.folder);
    const Verdict& expected = take ? c.take : c.hold;
    EXPECT_EQ(Of(verdict), expected);
    EXPECT_EQ(guard.IsHeld(), verdict.Ok());
    if (!verdict.Ok()) {
      EXPECT_EQ(Snapshot(), before);
      EXPECT_TRUE(guard.CreatedFolders().empty());
    }
    guard.Release();
    if (take && verdict.Ok()) break;  // the folder is there now: Hold would see another state
  }
  ExpectNothingHeldAndNoFaults();
}

Verdict Refused(FolderFault fault, const wchar_t* folder, const std::string& account = "", ACCESS_MASK rights = 0,
                DWORD error = 0) {
  return {fault, folder, account, rights, error};
}
const Verdict kMissingOnTheWay = Refused(FolderFault::kNotOpened, L"C:\\Apps", "", 0, ERROR_FILE_NOT_FOUND);

INSTANTIATE_TEST_SUITE_P(States, FolderStateTest,
                         testing::
                             Values(
                                 FolderStateCase{"NothingThere", kFolder, [](FolderGuardTest&) {}, kAccepted,
                                                 kMissingOnTheWay},
                                 FolderStateCase{
                                     "BelowProgramFiles", L"C:\\Program Files\\Tolmaric",
                                     [](FolderGuardTest& t) {
                                       t.PlantFolder(L"C:\\Program Files", sec::ProgramFilesDescriptor());
                                     },
                                     kAccepted,
                                     Refused(FolderFault::kNotOpened, L"C:\\Program Files\\Tolmaric", "", 0, 2)},
                                 FolderStateCase{"AnAdministratorsFolderInTheRootOnTheWay", kFolder,
                                                 [](FolderGuardTest& t) {
                                                   t.PlantFolder(L"C:\\Apps", t.MadeInTheRootBy(sec::kAdministrators));
                                                 },
                                                 Refused(FolderFault::kForeignRights, L"C:\\Apps",
                                                         sec::kAuthenticatedUsers, DELETE),
                                                 Refused(FolderFault::kForeignRights, L"C:\\Apps",
                                                         sec::kAuthenticatedUsers, DELETE)},
                                 FolderStateCase{"AUsersFolderOnTheWay", kFolder,
                                                 [](FolderGuardTest& t) {
                                                   t.PlantFolder(L"C:\\Apps", t.MadeInTheRootBy(sec::kStandardUser));
                                                 },
                                                 Refused(FolderFault::kForeignOwner, L"C:\\Apps", sec::kStandardUser),
                                                 Refused(FolderFault::kForeignOwner, L"C:\\Apps", sec::kStandardUser)},
                                 FolderStateCase{
                                     "AnotherAdministratorsFolderOnTheWay", kFolder,
                                     [](FolderGuardTest& t) {
                                       t.PlantFolder(L"C:\\Apps", Protected({}, kAnotherAdministrator));
                                     },
                                     Refused(FolderFault::kForeignOwner, L"C:\\Apps", kAnotherAdministrator),
                                     Refused(FolderFault::kForeignOwner, L"C:\\Apps", kAnotherAdministrator)},
                                 FolderStateCase{
                                     "TheInstallingAccountsFolderOnTheWay", kFolder,
                                     [](FolderGuardTest& t) {
                                       t.PlantFolder(L"C:\\Apps", Protected({}, sec::kDefaultProcessUser));
                                     },
                                     kAccepted, Refused(FolderFault::kNotOpened, kFolder, "", 0, ERROR_FILE_NOT_FOUND)},
                                 FolderStateCase{"ALinkOnTheWay", kFolder,
                                                 [](FolderGuardTest& t) {
                                                   t.PlantFolder(L"C:\\Elsewhere", Protected());
                                                   t.PlantLink(L"C:\\Apps", L"C:\\Elsewhere");
                                                 },
                                                 Refused(FolderFault::kLink, L"C:\\Apps"),
                                                 Refused(FolderFault::kLink, L"C:\\Apps")},
                                 FolderStateCase{"AFileOnTheWay", kFolder,
                                                 [](FolderGuardTest& t) { t.PlantFile(L"C:\\Apps", Protected()); },
                                                 Refused(FolderFault::kNotAFolder, L"C:\\Apps"),
                                                 Refused(FolderFault::kNotAFolder, L"C:\\Apps")},
                                 FolderStateCase{
                                     "DeleteChildForUsersOnTheWay", kFolder,
                                     [](FolderGuardTest& t) {
                                       t.PlantFolder(L"C:\\Apps", Protected({{sec::kUsers, FILE_DELETE_CHILD, 0}}));
                                     },
                                     Refused(FolderFault::kForeignDeleteChild, L"C:\\Apps", sec::kUsers,
                                             FILE_DELETE_CHILD),
                                     Refused(FolderFault::kForeignDeleteChild, L"C:\\Apps", sec::kUsers,
                                             FILE_DELETE_CHILD)},
                                 FolderStateCase{
                                     "GenericFullControlForEveryoneOnTheWay", kFolder,
                                     [](FolderGuardTest& t) {
                                       t.PlantFolder(L"C:\\Apps", Protected({{sec::kEveryone, GENERIC_ALL, 0}}));
                                     },
                                     Refused(FolderFault::kForeignRights, L"C:\\Apps", sec::kEveryone,
                                             DELETE | WRITE_DAC | WRITE_OWNER),
                                     Refused(FolderFault::kForeignRights, L"C:\\Apps", sec::kEveryone,
                                             DELETE | WRITE_DAC | WRITE_OWNER)},
                                 // As C:\Program Files passes CREATOR OWNER's full control on to what is created in it.
                                 FolderStateCase{
                                     "EntriesThatOnlyPassOnDoNotCount", kFolder,
                                     [](FolderGuardTest& t) {
                                       t.PlantFolder(
                                           L"C:\\Apps",
                                           Protected({{sec::kCreatorOwner, GENERIC_ALL, kToAll | INHERIT_ONLY_ACE},
                                                      {sec::kEveryone, FILE_ALL_ACCESS, kToAll | INHERIT_ONLY_ACE}}));
                                     },
                                     kAccepted, Refused(FolderFault::kNotOpened, kFolder, "", 0, ERROR_FILE_NOT_FOUND)},
                                 // A deny entry does not excuse an allow entry that gives the right.
                                 FolderStateCase{
                                     "AnAllowEntryBehindADenyStillCounts", kFolder,
                                     [](FolderGuardTest& t) {
                                       t.PlantFolder(L"C:\\Apps",
                                                     Protected({{sec::kUsers, DELETE, 0, ACCESS_DENIED_ACE_TYPE},
                                                                {sec::kUsers, DELETE, 0}}));
                                     },
                                     Refused(FolderFault::kForeignRights, L"C:\\Apps", sec::kUsers, DELETE),
                                     Refused(FolderFault::kForeignRights, L"C:\\Apps", sec::kUsers, DELETE)},
                                 FolderStateCase{"AFolderTwoStepsUpOfAnotherAccount", L"C:\\A\\B\\Tolmaric",
                                                 [](FolderGuardTest& t) {
                                                   t.PlantFolder(L"C:\\A", Protected({}, sec::kStandardUser));
                                                   t.PlantFolder(L"C:\\A\\B", Protected());
                                                 },
                                                 Refused(FolderFault::kForeignOwner, L"C:\\A", sec::kStandardUser),
                                                 Refused(FolderFault::kForeignOwner, L"C:\\A", sec::kStandardUser)},
                                 FolderStateCase{"TheFolderOfAnotherAccount", kFolder,
                                                 [](FolderGuardTest& t) {
                                                   t.PlantFolder(L"C:\\Apps", Protected());
                                                   t.PlantFolder(kFolder, Protected({}, sec::kStandardUser));
                                                 },
                                                 Refused(FolderFault::kForeignOwner, kFolder, sec::kStandardUser),
                                                 Refused(FolderFault::kForeignOwner, kFolder, sec::kStandardUser)},
                                 FolderStateCase{"TheFolderIsALink", kFolder,
                                                 [](FolderGuardTest& t) {
                                                   t.PlantFolder(L"C:\\Apps", Protected());
                                                   t.PlantFolder(L"C:\\Elsewhere", Protected());
                                                   t.PlantLink(kFolder, L"C:\\Elsewhere");
                                                 },
                                                 Refused(FolderFault::kLink, kFolder),
                                                 Refused(FolderFault::kLink, kFolder)},
                                 FolderStateCase{"TheFolderIsAFile", kFolder,
                                                 [](FolderGuardTest& t) {
                                                   t.PlantFolder(L"C:\\Apps", Protected());
                                                   t.PlantFile(kFolder, Protected());
                                                 },
                                                 Refused(FolderFault::kNotAFolder, kFolder),
                                                 Refused(FolderFault::kNotAFolder, kFolder)},
                                 // Taken over, it is held until its descriptor is set, so its DELETE entry cannot be
                                 // used; held for its deletion, the entry counts.
                                 FolderStateCase{"TheFolderAnAdministratorMadeInTheRoot", L"C:\\Tolmaric",
                                                 [](FolderGuardTest& t) {
                                                   t.PlantFolder(L"C:\\Tolmaric",
                                                                 t.MadeInTheRootBy(sec::kAdministrators));
                                                 },
                                                 kAccepted,
                                                 Refused(FolderFault::kForeignRights, L"C:\\Tolmaric",
                                                         sec::kAuthenticatedUsers, DELETE)},
                                 FolderStateCase{"TheFolderLetsUsersChangeItsAccessList", kFolder,
                                                 [](FolderGuardTest& t) {
                                                   t.PlantFolder(L"C:\\Apps", Protected());
                                                   t.PlantFolder(kFolder, Protected({{sec::kUsers, WRITE_DAC, 0}}));
                                                 },
                                                 Refused(FolderFault::kForeignRights, kFolder, sec::kUsers, WRITE_DAC),
                                                 Refused(FolderFault::kForeignRights, kFolder, sec::kUsers, WRITE_DAC)},
                                 FolderStateCase{"NoRoot", L"Apps\\Tolmaric", [](FolderGuardTest&) {},
                                                 Refused(FolderFault::kNotUsable, L"Apps\\Tolmaric"),
                                                 Refused(FolderFault::kNotUsable, L"Apps\\Tolmaric")},
                                 FolderStateCase{"TheRootItself", L"C:\\", [](FolderGuardTest&) {},
                                                 Refused(FolderFault::kNotUsable, L"C:\\"),
                                                 Refused(FolderFault::kNotUsable, L"C:\\")},
                                 FolderStateCase{"AStepThatLeadsBack", L"C:\\Apps\\..\\Tolmaric",
                                                 [](FolderGuardTest&) {},
                                                 Refused(FolderFault::kNotUsable, L"C:\\Apps\\..\\Tolmaric"),
                                                 Refused(FolderFault::kNotUsable, L"C:\\Apps\\..\\Tolmaric")},
                                 FolderStateCase{"AnEmptyStep", L"C:\\Apps\\\\Tolmaric", [](FolderGuardTest&) {},
                                                 Refused(FolderFault::kNotUsable, L"C:\\Apps\\\\Tolmaric"),
                                                 Refused(FolderFault::kNotUsable, L"C:\\Apps\\\\Tolmaric")},
                                 FolderStateCase{"AStepWindowsWouldShorten", L"C:\\Apps.\\Tolmaric ",
                                                 [](FolderGuardTest&) {},
                                                 Refused(FolderFault::kNotUsable, L"C:\\Apps.\\Tolmaric "),
                                                 Refused(FolderFault::kNotUsable, L"C:\\Apps.\\Tolmaric ")}),
                         CaseName());

TEST_F(FolderGuardTest, MissingFoldersAreCreatedProtectedAndNamedAndOddNamesWork) {
  const std::wstring folder = L"C:\\Pr\u00f6gramme & Co (x)\\a^b%c!d;e,f=g\\Tolmaric";
  CFolderGuard guard(FolderFullControl::kSystemAdministratorsAndTrustedInstaller);
  ASSERT_EQ(Of(guard.Take(folder.c_str())), kAccepted);
  EXPECT_EQ(guard.CreatedFolders(), (std::vector<std::wstring>{L"C:\\Pr\u00f6gramme & Co (x)",
                                                               L"C:\\Pr\u00f6gramme & Co (x)\\a^b%c!d;e,f=g", folder}));
  for (const std::wstring& created : guard.CreatedFolders()) {
    EXPECT_EQ(sec::DescriptorOf(Host(created)), kInstallFolder) << winsim::console::Utf8(created);
    EXPECT_TRUE(guard.IsAsCreated(created.c_str()));
  }
  EXPECT_EQ(guard.Folder(), folder);
  // Made with the descriptor, the folder needs no other.
  ASSERT_EQ(Of(guard.Secure()), kAccepted);
  EXPECT_EQ(winsim::CallCount("SetSecurityInfo"), 0u);
  EXPECT_EQ(Host(folder), m_root + "Pr\xC3\xB6gramme & Co (x)/a^b%c!d;e,f=g/Tolmaric");
  guard.Release();
  ExpectNothingHeldAndNoFaults();
}

TEST_F(FolderGuardTest, TheHeldFolderCannotBeRenamedOrDeletedUntilReleased) {
  PlantFolder(L"C:\\Apps", Protected());
  CFolderGuard guard(FolderFullControl::kSystemAdministratorsAndTrustedInstaller);
  ASSERT_EQ(Of(guard.Take(kFolder)), kAccepted);
  EXPECT_EQ(winsim::files::OpenHandles(Host(kFolder)), 1u);
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(MoveFileExW(kFolder, L"C:\\Apps\\Away", 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(RemoveDirectoryW(kFolder));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  // Files in it are written as usual.
  HANDLE file = CreateFileW(L"C:\\Apps\\Tolmaric\\Tolmaric.exe", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(file));
  guard.Release();
  EXPECT_FALSE(guard.IsHeld());
  EXPECT_TRUE(MoveFileExW(kFolder, L"C:\\Apps\\Away", 0));
  ExpectNothingHeldAndNoFaults();
}

TEST_F(FolderGuardTest, SecureGivesATakenFolderTheDescriptorAndWhatItHoldsInheritsIt) {
  PlantFolder(L"C:\\Tolmaric", MadeInTheRootBy(sec::kDefaultProcessUser));
  PlantFile(L"C:\\Tolmaric\\Tolmaric.exe", MadeInTheRootBy(sec::kDefaultProcessUser));
  ASSERT_TRUE(sec::Grants(Host(L"C:\\Tolmaric\\Tolmaric.exe"), sec::StandardUserToken(), FILE_WRITE_DATA));
  CFolderGuard guard(FolderFullControl::kSystemAdministratorsAndTrustedInstaller);
  ASSERT_EQ(Of(guard.Take(L"C:\\Tolmaric")), kAccepted);
  EXPECT_TRUE(guard.CreatedFolders().empty());
  ASSERT_EQ(Of(guard.Secure()), kAccepted);
  EXPECT_EQ(sec::DescriptorOf(Host(L"C:\\Tolmaric")), kInstallFolder);
  EXPECT_EQ(sec::Writers(Host(L"C:\\Tolmaric")),
            (std::vector<std::string>{sec::kSystem, sec::kAdministrators, sec::kTrustedInstaller}));
  EXPECT_FALSE(sec::Grants(Host(L"C:\\Tolmaric\\Tolmaric.exe"), sec::StandardUserToken(), FILE_WRITE_DATA));
  EXPECT_TRUE(guard.IsAsCreated(L"C:\\Tolmaric"));
  guard.Release();
  ExpectNothingHeldAndNoFaults();
}

TEST_F(FolderGuardTest, TheLogFoldersDescriptorHasNoTrustedInstaller) {
  CFolderGuard guard(FolderFullControl::kSystemAndAdministrators);
  ASSERT_EQ(Of(guard.Take(L"C:\\Ulvo")), kAccepted);
  sec::Descriptor expected = kInstallFolder;
  expected.dacl.erase(expected.dacl.begin() + 2);
  EXPECT_EQ(sec::DescriptorOf(Host(L"C:\\Ulvo")), expected);
  guard.Release();
  ExpectNothingHeldAndNoFaults();
}

TEST_F(FolderGuardTest, AFolderIsAsCreatedOnlyWithExactlyTheProtectedDescriptor) {
  PlantFolder(L"C:\\Exact", kInstallFolder);
  PlantFolder(L"C:\\Unprotected", Protected());
  sec::Descriptor unprotected = kInstallFolder;
  unprotected.protectedDacl = false;
  sec::SetDescriptor(Host(L"C:\\Unprotected"), unprotected);
  PlantFolder(L"C:\\MoreEntries", Protected({{sec::kUsers, FILE_ADD_FILE, 0}}));
  PlantFolder(L"C:\\AnotherOwner", Protected({}, sec::kSystem));
  PlantLink(L"C:\\Link", L"C:\\Exact");
  CFolderGuard guard(FolderFullControl::kSystemAdministratorsAndTrustedInstaller);
  EXPECT_TRUE(guard.IsAsCreated(L"C:\\Exact"));
  for (const wchar_t* folder :
       {L"C:\\Unprotected", L"C:\\MoreEntries", L"C:\\AnotherOwner", L"C:\\Link", L"C:\\None"}) {
    EXPECT_FALSE(guard.IsAsCreated(folder)) << winsim::console::Utf8(folder);
  }
  ExpectNothingHeldAndNoFaults();
}

struct ContentsCase {
  const char* name;
  std::function<void(FolderGuardTest&)> plant;  // in C:\Apps\Tolmaric, which Take made
  std::wstring foreignItem;                     // empty: accepted
};
void PrintTo(const ContentsCase& c, std::ostream* out) { *out << c.name; }

class FolderContentsTest : public FolderGuardTest, public testing::WithParamInterface<ContentsCase> {};

const FolderContents kProduct = {{L"Tolmaric.exe", L"Morvathen.exe", L"DIFXAPI.dll", L"Uninstall.exe"},
                                 L"~TolmaricSetup.previous"};

TEST_P(FolderContentsTest, OnlyTheProductsPlainFilesAndTheKeptAsideCopyAreAccepted) {
  const ContentsCase& c = GetParam();
  CFolderGuard guard(FolderFullControl::kSystemAdministratorsAndTrustedInstaller);
  ASSERT_EQ(Of(guard.Take(kFolder)), kAccepted);
  c.plant(*this);
  FolderVerdict verdict = guard.CheckContents(kProduct);
  if (c.foreignItem.empty()) {
    EXPECT_EQ(Of(verdict), kAccepted);
  } else {
    EXPECT_EQ(Of(verdict), Refused(FolderFault::kForeignItem, kFolder));
    EXPECT_EQ(verdict.item, c.foreignItem);
  }
  guard.Release();
  ExpectNothingHeldAndNoFaults();
}

const wchar_t kTolmaricExe[] = L"C:\\Apps\\Tolmaric\\Tolmaric.exe";
const wchar_t kKeptAside[] = L"C:\\Apps\\Tolmaric\\~TolmaricSetup.previous";
INSTANTIATE_TEST_SUITE_P(
    Contents, FolderContentsTest,
    testing::Values(
        ContentsCase{"Empty", [](FolderGuardTest&) {}, L""},
        ContentsCase{"TheProductsFiles",
                     [](FolderGuardTest& t) {
                       t.PlantFile(kTolmaricExe, Protected());
                       t.PlantFile(L"C:\\Apps\\Tolmaric\\uninstall.EXE", Protected({}, sec::kSystem));
                     },
                     L""},
        ContentsCase{"AKeptAsideCopy",
                     [](FolderGuardTest& t) {
                       t.PlantFolder(kKeptAside, Protected());
                       t.PlantFile(L"C:\\Apps\\Tolmaric\\~TolmaricSetup.previous\\DIFXAPI.dll", Protected());
                     },
                     L""},
        ContentsCase{"AnotherFile",
                     [](FolderGuardTest& t) { t.PlantFile(L"C:\\Apps\\Tolmaric\\COMCTL32.dll", Protected()); },
                     L"COMCTL32.dll"},
        ContentsCase{"AProductFileOfAnotherAccount",
                     [](FolderGuardTest& t) { t.PlantFile(kTolmaricExe, Protected({}, sec::kStandardUser)); },
                     L"Tolmaric.exe"},
        ContentsCase{"AProductFileWithASecondName",
                     [](FolderGuardTest& t) {
                       t.PlantFile(L"C:\\Elsewhere.exe", Protected());
                       std::filesystem::create_hard_link(t.Host(L"C:\\Elsewhere.exe"), t.Host(kTolmaricExe));
                     },
                     L"Tolmaric.exe"},
        ContentsCase{"AProductFileThatIsALink",
                     [](FolderGuardTest& t) {
                       t.PlantFile(L"C:\\Elsewhere.exe", Protected());
                       std::filesystem::create_symlink(t.Host(L"C:\\Elsewhere.exe"), t.Host(kTolmaricExe));
                     },
                     L"Tolmaric.exe"},
        ContentsCase{"AFolderWithAProductFilesName",
                     [](FolderGuardTest& t) { t.PlantFolder(kTolmaricExe, Protected()); }, L"Tolmaric.exe"},
        ContentsCase{"AKeptAsideCopyWithAnotherFile",
                     [](FolderGuardTest& t) {
                       t.PlantFolder(kKeptAside, Protected());
                       t.PlantFile(L"C:\\Apps\\Tolmaric\\~TolmaricSetup.previous\\version.dll", Protected());
                     },
                     L"~TolmaricSetup.previous\\version.dll"},
        ContentsCase{"AKeptAsideCopyInTheKeptAsideCopy",
                     [](FolderGuardTest& t) {
                       t.PlantFolder(kKeptAside, Protected());
                       t.PlantFolder(L"C:\\Apps\\Tolmaric\\~TolmaricSetup.previous\\~TolmaricSetup.previous",
                                     Protected());
                     },
                     L"~TolmaricSetup.previous\\~TolmaricSetup.previous"},
        ContentsCase{"AKeptAsideCopyThatIsALink",
                     [](FolderGuardTest& t) {
                       t.PlantFolder(L"C:\\Elsewhere", Protected());
                       t.PlantLink(kKeptAside, L"C:\\Elsewhere");
                     },
                     L"~TolmaricSetup.previous"},
        ContentsCase{"AKeptAsideCopyOfAnotherAccount",
                     [](FolderGuardTest& t) { t.PlantFolder(kKeptAside, Protected({}, sec::kStandardUser)); },
                     L"~TolmaricSetup.previous"},
        ContentsCase{"AKeptAsideFileInsteadOfAFolder", [](FolderGuardTest& t) { t.PlantFile(kKeptAside, Protected()); },
                     L"~TolmaricSetup.previous"}),
    CaseName());

TEST_F(FolderGuardTest, AFilePlantedBeforeTheDescriptorIsSetIsFoundByTheSecondListing) {
  // A folder an administrator made in the root: Authenticated Users may add to it until
  // the guard secures it.
  PlantFolder(L"C:\\Tolmaric", MadeInTheRootBy(sec::kAdministrators));
  CFolderGuard guard(FolderFullControl::kSystemAdministratorsAndTrustedInstaller);
  ASSERT_EQ(Of(guard.Take(L"C:\\Tolmaric")), kAccepted);
  ASSERT_EQ(Of(guard.CheckContents(kProduct)), kAccepted);
  sec::RunAs(sec::StandardUserToken(), [] {
    HANDLE planted = CreateFileW(L"C:\\Tolmaric\\version.dll", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(planted, INVALID_HANDLE_VALUE);
    CloseHandle(planted);
  });
  ASSERT_EQ(Of(guard.Secure()), kAccepted);
  FolderVerdict verdict = guard.CheckContents(kProduct);
  EXPECT_EQ(verdict.fault, FolderFault::kForeignItem);
  EXPECT_EQ(verdict.item, L"version.dll");
  guard.Release();
  ExpectNothingHeldAndNoFaults();
}

struct FailingCallCase {
  const char* name;
  const char* api;  // the call made to fail, after `skip` calls
  unsigned skip;
  Verdict expected;
};
void PrintTo(const FailingCallCase& c, std::ostream* out) { *out << c.name; }

class FolderGuardFailureTest : public FolderGuardTest, public testing::WithParamInterface<FailingCallCase> {};

// C:\Apps is there, C:\Apps\Tolmaric too (an administrator's, to be taken over): Take
// looks at C:\Apps and holds the folder, Secure sets its descriptor, CheckContents lists it.
TEST_P(FolderGuardFailureTest, AFailedCallIsNamedAndLeavesNothingHeld) {
  const FailingCallCase& c = GetParam();
  PlantFolder(L"C:\\Apps", Protected());
  PlantFolder(kFolder, Protected({}, sec::kDefaultProcessUser));
  winsim::FailCall(c.api, ERROR_ACCESS_DENIED, c.skip);
  CFolderGuard guard(FolderFullControl::kSystemAdministratorsAndTrustedInstaller);
  FolderVerdict verdict = guard.Take(kFolder);
  if (verdict.Ok()) verdict = guard.Secure();
  if (verdict.Ok()) verdict = guard.CheckContents(kProduct);
  EXPECT_EQ(Of(verdict), c.expected);
  guard.Release();
  ExpectNothingHeldAndNoFaults();
}

INSTANTIATE_TEST_SUITE_P(
    FailingCalls, FolderGuardFailureTest,
    testing::Values(
        FailingCallCase{"GetFileAttributesW", "GetFileAttributesW", 0,
                        Refused(FolderFault::kNotChecked, L"C:\\Apps", "", 0, 5)},
        FailingCallCase{"CreateFileW", "CreateFileW", 0, Refused(FolderFault::kNotOpened, L"C:\\Apps", "", 0, 5)},
        FailingCallCase{"CreateFileWOfTheFolder", "CreateFileW", 1,
                        Refused(FolderFault::kNotOpened, kFolder, "", 0, 5)},
        FailingCallCase{"GetFileInformationByHandle", "GetFileInformationByHandle", 0,
                        Refused(FolderFault::kNotChecked, L"C:\\Apps", "", 0, 5)},
        FailingCallCase{"GetSecurityInfoOfTheFolder", "GetSecurityInfo", 1,
                        Refused(FolderFault::kNotChecked, kFolder, "", 0, 5)},
        FailingCallCase{"GetAce", "GetAce", 0, Refused(FolderFault::kNotChecked, L"C:\\Apps", "", 0, 5)},
        FailingCallCase{"CreateDirectoryW", "CreateDirectoryW", 0,
                        Refused(FolderFault::kNotCreated, kFolder, "", 0, 5)},
        FailingCallCase{"SetSecurityInfo", "SetSecurityInfo", 0, Refused(FolderFault::kNotSecured, kFolder, "", 0, 5)},
        FailingCallCase{"FindFirstFileW", "FindFirstFileW", 0, Refused(FolderFault::kNotListed, kFolder, "", 0, 5)},
        FailingCallCase{"FindNextFileW", "FindNextFileW", 0, Refused(FolderFault::kNotListed, kFolder, "", 0, 5)}),
    CaseName());

TEST_F(FolderGuardTest, EveryVerdictNamesTheFolderAndWhatIsWrong) {
  auto verdict = [](FolderFault fault, const wchar_t* folder, const wchar_t* account = L"", ACCESS_MASK rights = 0,
                    DWORD error = 0, const wchar_t* item = L"") {
    FolderVerdict v;
    v.fault = fault;
    v.folder = folder;
    v.account = account;
    v.rights = rights;
    v.error = error;
    v.item = item;
    return v;
  };
  const std::pair<FolderVerdict, std::wstring> cases[] = {
      {verdict(FolderFault::kNone, L"C:\\Apps"), L""},
      {verdict(FolderFault::kNotUsable, L"C:\\Apps\\..\\x"),
       L"The folder \"C:\\Apps\\..\\x\" cannot be used: give a full path below the root of a drive, each step a "
       L"plain name."},
      {verdict(FolderFault::kLink, L"C:\\Apps"),
       L"The folder \"C:\\Apps\" is a link (a reparse point): what lies below it would be somewhere else."},
      {verdict(FolderFault::kNotAFolder, L"C:\\Apps"), L"A file has the name of the folder \"C:\\Apps\"."},
      {verdict(FolderFault::kForeignOwner, L"C:\\Apps", L"S-1-5-21-1-2-3-1002"),
       L"The folder \"C:\\Apps\" belongs to another account (S-1-5-21-1-2-3-1002), who could change what it holds."},
      {verdict(FolderFault::kForeignRights, L"C:\\Tools", L"S-1-5-11", DELETE),
       L"The folder \"C:\\Tools\" lets Authenticated Users (S-1-5-11) rename or delete it."},
      {verdict(FolderFault::kForeignRights, L"C:\\Apps", L"S-1-1-0", DELETE | WRITE_DAC | WRITE_OWNER),
       L"The folder \"C:\\Apps\" lets Everyone (S-1-1-0) rename or delete it, change its access list, take it over."},
      {verdict(FolderFault::kForeignDeleteChild, L"C:\\Apps", L"S-1-5-32-545", FILE_DELETE_CHILD),
       L"The folder \"C:\\Apps\" lets Users (S-1-5-32-545) delete or rename away what it holds."},
      {verdict(FolderFault::kNotCreated, L"C:\\Apps", L"", 0, 5),
       L"The folder \"C:\\Apps\" cannot be created (error 5)."},
      {verdict(FolderFault::kNotOpened, L"C:\\Apps", L"", 0, 32),
       L"The folder \"C:\\Apps\" cannot be opened to be checked (error 32)."},
      {verdict(FolderFault::kNotChecked, L"C:\\Apps", L"", 0, 5),
       L"The folder \"C:\\Apps\" cannot be checked (error 5)."},
      {verdict(FolderFault::kNotSecured, L"C:\\Apps", L"", 0, 5),
       L"The folder \"C:\\Apps\" cannot be secured (error 5)."},
      {verdict(FolderFault::kNotListed, L"C:\\Apps", L"", 0, 5),
       L"The folder \"C:\\Apps\" cannot be listed (error 5)."},
      {verdict(FolderFault::kForeignItem, L"C:\\Apps", L"", 0, 0, L"~TolmaricSetup.previous\\x.dll"),
       L"The folder \"C:\\Apps\" holds \"~TolmaricSetup.previous\\x.dll\", which is not one of the product's files as "
       L"the setup leaves them."},
  };
  for (const auto& [given, text] : cases) {
    EXPECT_EQ(DescribeFolderVerdict(given), text) << static_cast<int>(given.fault);
  }
}

}  // namespace
