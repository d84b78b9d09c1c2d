// A standard user attacks the install folder and the uninstaller's log folder: plants a
// file beside the program, overwrites or replaces it, renames the folder or a folder on
// its way and puts its own in its place, rewrites an access list or takes an owner over.
// Against every folder the guard accepts, each attack is refused; for every folder it
// refuses, one attack succeeds once the guard is taken out (the folder prepared as
// before the guard: the descriptor on the folder itself only), so each refusal is needed.
#include <windows.h>
#include <aclapi.h>

#include <filesystem>
#include <functional>
#include <string>

#include "CaseName.h"
#include "DriveFixture.h"
#include "FolderGuard.h"
#include "LogLocationGuard.h"
#include "ResourceHolders.h"

namespace {

namespace sec = winsim::security;

const BYTE kToAll = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
const char kProgramBytes[] = "the product's own program";
const char kAttackerBytes[] = "the attacker's program";

std::wstring FolderAbove(const std::wstring& folder) { return folder.substr(0, folder.rfind(L'\\')); }

// ---- What the attacker does, each as far as it gets; true when its own bytes now lie
// at the program's path or beside it.

bool WriteOwnFile(const std::wstring& path, DWORD disposition) {
  FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition, 0, nullptr));
  DWORD written = 0;
  return file && WriteFile(file.get(), kAttackerBytes, sizeof kAttackerBytes - 1, &written, nullptr);
}

bool PlantBesideTheProgram(const std::wstring& folder) { return WriteOwnFile(folder + L"\\COMCTL32.dll", CREATE_NEW); }

bool OverwriteTheProgram(const std::wstring& folder) {
  return WriteOwnFile(folder + L"\\Tolmaric.exe", TRUNCATE_EXISTING);
}

bool ReplaceTheProgram(const std::wstring& folder) {
  const std::wstring program = folder + L"\\Tolmaric.exe";
  return (DeleteFileW(program.c_str()) || MoveFileExW(program.c_str(), (folder + L"\\old.exe").c_str(), 0)) &&
         WriteOwnFile(program, CREATE_NEW);
}

// Full control for Everyone, passed on to everything below: the attacker's own access list.
struct OpenAccessList {
  OpenAccessList() {
    SID_IDENTIFIER_AUTHORITY world = {{0, 0, 0, 0, 0, 1}};
    built = InitializeSid(everyone, &world, 1);
    *GetSidSubAuthority(everyone, 0) = 0;
    built = built && InitializeAcl(Acl(), sizeof acl, ACL_REVISION) &&
            AddAccessAllowedAceEx(Acl(), ACL_REVISION, kToAll, FILE_ALL_ACCESS, everyone) &&
            InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
            SetSecurityDescriptorDacl(&descriptor, TRUE, Acl(), FALSE);
  }
  PACL Acl() { return reinterpret_cast<PACL>(acl); }
  alignas(DWORD) BYTE everyone[SECURITY_MAX_SID_SIZE];
  alignas(DWORD) BYTE acl[64];
  SECURITY_DESCRIPTOR descriptor;
  bool built;
};

bool MakeOwnFolder(const std::wstring& path) {
  OpenAccessList open;
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, &open.descriptor, FALSE};
  return open.built && CreateDirectoryW(path.c_str(), &attributes);
}

// Renames `moved` away, makes a folder of its own in its place and the program's folder
// below it when that is another.
bool PutOwnFolderInPlaceOf(const std::wstring& moved, const std::wstring& folder) {
  return MoveFileExW(moved.c_str(), (moved + L".old").c_str(), 0) && MakeOwnFolder(moved) &&
         (moved == folder || MakeOwnFolder(folder)) && WriteOwnFile(folder + L"\\Tolmaric.exe", CREATE_NEW);
}

bool MoveTheFolderAway(const std::wstring& folder) { return PutOwnFolderInPlaceOf(folder, folder); }

bool MoveTheFolderOnTheWayAway(const std::wstring& folder) {
  return PutOwnFolderInPlaceOf(FolderAbove(folder), folder);
}

bool OpenToEveryoneThrough(HANDLE object) {
  OpenAccessList open;
  return open.built &&
         SetSecurityInfo(object, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                         nullptr, nullptr, open.Acl(), nullptr) == ERROR_SUCCESS;
}

bool OpenToEveryone(const std::wstring& path) {
  FileHandle object(CreateFileW(path.c_str(), WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return object && OpenToEveryoneThrough(object.get());
}

bool RewriteTheFoldersAccessList(const std::wstring& folder) {
  return OpenToEveryone(folder) && ReplaceTheProgram(folder);
}

bool TakeTheFolderOver(const std::wstring& folder) {
  FileHandle object(CreateFileW(folder.c_str(), WRITE_OWNER, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  KernelHandle token;
  alignas(TOKEN_USER) BYTE user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  return object && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()) &&
         GetTokenInformation(token.get(), TokenUser, user, sizeof user, &size) &&
         SetSecurityInfo(object.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                         reinterpret_cast<TOKEN_USER*>(user)->User.Sid, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
         RewriteTheFoldersAccessList(folder);
}

bool RewriteTheAccessListOnTheWay(const std::wstring& folder) {
  return OpenToEveryone(FolderAbove(folder)) && MoveTheFolderAway(folder);
}

struct Attack {
  const char* name;
  bool (*run)(const std::wstring& folder);
};
const Attack kAttacks[] = {
    {"PlantBesideTheProgram", PlantBesideTheProgram},
    {"OverwriteTheProgram", OverwriteTheProgram},
    {"ReplaceTheProgram", ReplaceTheProgram},
    {"MoveTheFolderAway", MoveTheFolderAway},
    {"MoveTheFolderOnTheWayAway", MoveTheFolderOnTheWayAway},
    {"RewriteTheFoldersAccessList", RewriteTheFoldersAccessList},
    {"TakeTheFolderOver", TakeTheFolderOver},
    {"RewriteTheAccessListOnTheWay", RewriteTheAccessListOnTheWay},
};

// ---- The folders, as administrators or the user left them before the install.

sec::Descriptor Protected(std::vector<sec::Ace> more = {}, const std::string& owner = sec::kAdministrators) {
  sec::Descriptor descriptor = {owner,
                                true,
                                {{sec::kSystem, FILE_ALL_ACCESS, kToAll},
                                 {sec::kAdministrators, FILE_ALL_ACCESS, kToAll},
                                 {sec::kUsers, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, kToAll}}};
  descriptor.dacl.insert(descriptor.dacl.end(), more.begin(), more.end());
  return descriptor;
}

class FolderAttackTest : public DriveTest {
 public:
  using DriveTest::MadeInTheRootBy;
  using DriveTest::PlantFolder;
  using DriveTest::PlantLink;

 protected:
  // A fresh simulated Windows and an empty drive C:.
  void NewWorld() {
    winsim::Reset();
    for (const auto& entry : std::filesystem::directory_iterator(m_root)) std::filesystem::remove_all(entry.path());
    winsim::shell::MapDriveRoot(m_root);
  }

  static void WriteTheProgram(const std::wstring& folder) {
    FileHandle file(
        CreateFileW((folder + L"\\Tolmaric.exe").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD written = 0;
    ASSERT_TRUE(file && WriteFile(file.get(), kProgramBytes, sizeof kProgramBytes - 1, &written, nullptr));
  }

  // The install as the guard lets it happen; what it refuses is not installed.
  static FolderVerdict InstallWithTheGuard(const std::wstring& folder) {
    CFolderGuard guard(FolderFullControl::kSystemAdministratorsAndTrustedInstaller);
    FolderVerdict verdict = guard.Take(folder.c_str());
    if (verdict.Ok()) verdict = guard.CheckContents({{L"Tolmaric.exe"}, L""});
    if (verdict.Ok()) verdict = guard.Secure();
    if (verdict.Ok()) WriteTheProgram(folder);
    return verdict;
  }

  // The install with the guard taken out: missing folders made and the folder itself
  // given the protected descriptor, owner too, and nothing looked at on the way.
  static void InstallWithoutTheGuard(const std::wstring& folder) {
    CProtectedFolderDescriptor descriptor(FolderFullControl::kSystemAdministratorsAndTrustedInstaller);
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor.Descriptor(), FALSE};
    for (size_t end = folder.find(L'\\', 3);; end = folder.find(L'\\', end + 1)) {
      CreateDirectoryW(folder.substr(0, end).c_str(), &attributes);
      if (end == std::wstring::npos) break;
    }
    FileHandle held(CreateFileW(folder.c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                nullptr));
    ASSERT_TRUE(held);
    ASSERT_EQ(
        SetSecurityInfo(held.get(), SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                        descriptor.Owner(), nullptr, descriptor.Dacl(), nullptr),
        static_cast<DWORD>(ERROR_SUCCESS));
    WriteTheProgram(folder);
  }

  // Whether the attack, run as the standard user, got its bytes where the service would
  // load them: at the program's path, or beside it.
  bool Attacked(const Attack& attack, const std::wstring& folder) {
    bool reported = false;
    sec::RunAs(sec::StandardUserToken(), [&] { reported = attack.run(folder); });
    const bool planted = Exists(folder + L"\\COMCTL32.dll");
    const bool replaced = Exists(folder + L"\\Tolmaric.exe") && Bytes(folder + L"\\Tolmaric.exe") == kAttackerBytes;
    EXPECT_EQ(reported, planted || replaced) << attack.name;
    return planted || replaced;
  }
};

struct AcceptedCase {
  const char* name;
  const wchar_t* folder;
  std::function<void(FolderAttackTest&)> plant;
};
void PrintTo(const AcceptedCase& c, std::ostream* out) { *out << c.name; }

class AcceptedFolderAttackTest : public FolderAttackTest, public testing::WithParamInterface<AcceptedCase> {};

TEST_P(AcceptedFolderAttackTest, EveryAttackOnAFolderTheGuardAcceptedIsRefused) {
  const AcceptedCase& c = GetParam();
  for (const Attack& attack : kAttacks) {
    SCOPED_TRACE(attack.name);
    NewWorld();
    c.plant(*this);
    ASSERT_TRUE(InstallWithTheGuard(c.folder).Ok());
    EXPECT_FALSE(Attacked(attack, c.folder));
    EXPECT_EQ(Bytes(std::wstring(c.folder) + L"\\Tolmaric.exe"), kProgramBytes);
    ExpectNothingHeldAndNoFaults();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, AcceptedFolderAttackTest,
    testing::Values(AcceptedCase{"FoldersTheGuardMade", L"C:\\Apps\\Tolmaric", [](FolderAttackTest&) {}},
                    AcceptedCase{"BelowProgramFiles", L"C:\\Program Files\\Tolmaric",
                                 [](FolderAttackTest& t) {
                                   t.PlantFolder(L"C:\\Program Files", sec::ProgramFilesDescriptor());
                                 }},
                    AcceptedCase{"AnAdministratorsFolderInTheRootTakenOver", L"C:\\Tolmaric",
                                 [](FolderAttackTest& t) {
                                   t.PlantFolder(L"C:\\Tolmaric", t.MadeInTheRootBy(sec::kAdministrators));
                                 }},
                    AcceptedCase{"AnAdministratorsFolderOnTheWaySecuredAsTheReadmeSays", L"C:\\Tools\\Tolmaric",
                                 [](FolderAttackTest& t) { t.PlantFolder(L"C:\\Tools", Protected()); }}),
    CaseName());

struct RefusedCase {
  const char* name;
  const wchar_t* folder;
  std::function<void(FolderAttackTest&)> plant;
  FolderFault fault;
  const char* attack;  // the one that succeeds once the guard is taken out
};
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class RefusedFolderAttackTest : public FolderAttackTest, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedFolderAttackTest, AFolderTheGuardRefusesFallsToAnAttackWithoutIt) {
  const RefusedCase& c = GetParam();
  NewWorld();
  c.plant(*this);
  EXPECT_EQ(InstallWithTheGuard(c.folder).fault, c.fault);
  EXPECT_FALSE(Exists(std::wstring(c.folder) + L"\\Tolmaric.exe"));
  InstallWithoutTheGuard(c.folder);
  const Attack* attack = std::find_if(std::begin(kAttacks), std::end(kAttacks),
                                      [&](const Attack& a) { return a.name == std::string(c.attack); });
  ASSERT_NE(attack, std::end(kAttacks));
  EXPECT_TRUE(Attacked(*attack, c.folder));
  ExpectNothingHeldAndNoFaults();
}

INSTANTIATE_TEST_SUITE_P(
    Folders, RefusedFolderAttackTest,
    testing::Values(
        RefusedCase{"AnAdministratorsFolderOnTheWay", L"C:\\Tools\\Tolmaric",
                    [](FolderAttackTest& t) { t.PlantFolder(L"C:\\Tools", t.MadeInTheRootBy(sec::kAdministrators)); },
                    FolderFault::kForeignRights, "MoveTheFolderOnTheWayAway"},
        RefusedCase{"AUsersFolderOnTheWay", L"C:\\Mine\\Tolmaric",
                    [](FolderAttackTest& t) { t.PlantFolder(L"C:\\Mine", t.MadeInTheRootBy(sec::kStandardUser)); },
                    FolderFault::kForeignOwner, "RewriteTheAccessListOnTheWay"},
        RefusedCase{
            "DeleteChildForUsersOnTheWay", L"C:\\Apps\\Tolmaric",
            [](FolderAttackTest& t) {
              t.PlantFolder(L"C:\\Apps", Protected({{sec::kUsers, FILE_DELETE_CHILD | FILE_ADD_SUBDIRECTORY, 0}}));
            },
            FolderFault::kForeignDeleteChild, "MoveTheFolderAway"},
        RefusedCase{"WriteDacForUsersOnTheWay", L"C:\\Apps\\Tolmaric",
                    [](FolderAttackTest& t) {
                      t.PlantFolder(L"C:\\Apps", Protected({{sec::kUsers, WRITE_DAC, 0}}));
                    },
                    FolderFault::kForeignRights, "RewriteTheAccessListOnTheWay"},
        // C:\Apps is the user's link to a folder of its own.
        RefusedCase{
            "ALinkOnTheWay", L"C:\\Apps\\Tolmaric",
            [](FolderAttackTest& t) {
              t.PlantFolder(L"C:\\Public", Protected({{sec::kUsers, FILE_ALL_ACCESS, kToAll}}, sec::kStandardUser));
              t.PlantLink(L"C:\\Apps", L"C:\\Public");
            },
            FolderFault::kLink, "MoveTheFolderAway"}),
    CaseName());

// Windows checks a handle's rights when it is opened: one that the user opened with
// WRITE_DAC before the install still rewrites the list once the folder is secured.
TEST_F(FolderAttackTest, AHandleOpenedBeforeTheTakeoverWouldKeepItsRights) {
  const std::wstring folder = L"C:\\Apps\\Tolmaric";
  for (bool guarded : {true, false}) {
    SCOPED_TRACE(guarded ? "guarded" : "without the guard");
    NewWorld();
    PlantFolder(L"C:\\Apps", Protected());
    PlantFolder(folder, Protected({{sec::kUsers, WRITE_DAC, 0}}));
    HANDLE opened = INVALID_HANDLE_VALUE;
    sec::RunAs(sec::StandardUserToken(), [&] {
      opened = CreateFileW(folder.c_str(), WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    });
    ASSERT_NE(opened, INVALID_HANDLE_VALUE);
    if (guarded) {
      FolderVerdict verdict = InstallWithTheGuard(folder);
      EXPECT_EQ(verdict.fault, FolderFault::kForeignRights);
      EXPECT_EQ(verdict.rights, static_cast<ACCESS_MASK>(WRITE_DAC));
      EXPECT_FALSE(Exists(folder + L"\\Tolmaric.exe"));
    } else {
      InstallWithoutTheGuard(folder);
      EXPECT_FALSE(sec::Grants(Host(folder), sec::StandardUserToken(), WRITE_DAC));
      bool replaced = false;
      sec::RunAs(sec::StandardUserToken(),
                 [&] { replaced = OpenToEveryoneThrough(opened) && ReplaceTheProgram(folder); });
      EXPECT_TRUE(replaced);
      EXPECT_EQ(Bytes(folder + L"\\Tolmaric.exe"), kAttackerBytes);
    }
    EXPECT_TRUE(CloseHandle(opened));
    ExpectNothingHeldAndNoFaults();
  }
}

// The uninstaller's log folder in the root of the drive: taken by the guard, nothing in
// it is the user's to change; a folder of the user's is refused, and would be the user's
// to swap for a link if its log were written there.
TEST_F(FolderAttackTest, TheLogFolderIsNoUsersOnceTheUninstallerTookIt) {
  const std::string folder = m_root + "Ulvo";
  const std::string file = folder + "/Morvathen.log";
  const std::vector<std::pair<const char*, std::function<bool()>>> attacks = {
      {"PlantAFileInIt", [] { return WriteOwnFile(L"C:\\Ulvo\\Morvathen.log", CREATE_NEW); }},
      {"MoveItAway", [] { return MoveFileExW(L"C:\\Ulvo", L"C:\\Ulvo.old", 0) != FALSE; }},
      {"RewriteItsAccessList", [] { return OpenToEveryone(L"C:\\Ulvo"); }},
  };
  for (const auto& [name, attack] : attacks) {
    SCOPED_TRACE(name);
    NewWorld();
    LogPlace place = PrepareLogPlace(folder.c_str(), file.c_str());
    EXPECT_TRUE(place.fWriteFile);
    bool succeeded = true;
    sec::RunAs(sec::StandardUserToken(), [&] { succeeded = attack(); });
    EXPECT_FALSE(succeeded);
  }
  NewWorld();
  sec::RunAs(sec::StandardUserToken(), [] { ASSERT_TRUE(CreateDirectoryW(L"C:\\Ulvo", nullptr)); });
  LogPlace place = PrepareLogPlace(folder.c_str(), file.c_str());
  EXPECT_FALSE(place.fWriteFile);
  EXPECT_STREQ(place.pszReason, "is owned by another account");
  bool swapped = false;
  sec::RunAs(sec::StandardUserToken(), [&] {
    swapped = MoveFileExW(L"C:\\Ulvo", L"C:\\Ulvo.old", 0) && CreateDirectoryW(L"C:\\Elsewhere", nullptr);
  });
  EXPECT_TRUE(swapped);
  ExpectNothingHeldAndNoFaults();
}

}  // namespace
