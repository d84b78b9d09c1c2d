// System libraries come from the system folder alone on every Windows the programs run
// on: with LOAD_LIBRARY_SEARCH_SYSTEM32 where the loader has it, by the full path in
// the system folder with LOAD_WITH_ALTERED_SEARCH_PATH where it has not; a name that
// could point anywhere else loads nothing. The process-wide limit is taken at run time
// and fails cleanly where Windows lacks it.
#include "SystemLibrary.h"

#include "CaseName.h"
#include "WinsimFixture.h"
#include "winsim/control_module.h"

namespace {

using winsim::module::LibraryLoad;

const std::wstring kSystemFolder = L"C:\\Windows\\system32";

int AddedFunction() { return 42; }

// Windows 8 and later, or Vista and 7 with the update: the loader has the search flags.
// Vista and 7 without it: it has not.
enum class Loader { kSearchFlags, kNoSearchFlags };

void ModelLoader(Loader loader) {
  if (loader == Loader::kNoSearchFlags) winsim::module::RemoveDllDirectoryFunctions();
}

struct SystemLoad {
  const char* name;
  Loader loader;
  std::wstring systemFolder;
  std::wstring fileName;
  const char* exportName;  // one function the library exports
  LibraryLoad expected;
};

void PrintTo(const SystemLoad& c, std::ostream* out) { *out << c.name; }

class SystemLibraryLoadTest : public WinsimTest, public testing::WithParamInterface<SystemLoad> {};

TEST_P(SystemLibraryLoadTest, LoadsTheSystemFoldersLibraryWithNothingFromElsewhere) {
  const SystemLoad& c = GetParam();
  ModelLoader(c.loader);
  winsim::module::SetSystemDirectory(c.systemFolder);
  winsim::module::AddSystemLibrary(L"bcrypt.dll", {winsim::module::ExportOf("AddedFunction", &AddedFunction)});

  SetLastError(0xdeadbeef);
  HMODULE hModule = LoadSystemLibrary(c.fileName.c_str());

  ASSERT_NE(hModule, nullptr) << GetLastError();
  EXPECT_EQ(winsim::module::LibraryLoads(), std::vector<LibraryLoad>{c.expected});
  EXPECT_NE(GetProcAddress(hModule, c.exportName), nullptr);
  EXPECT_EQ(winsim::LiveCount(winsim::resource::kModule), 1);
  EXPECT_TRUE(FreeLibrary(hModule));
  // The load's own search never looked beyond the system folder (winsim records any
  // load that could as a fault), and nothing of the search was changed for the process.
  EXPECT_EQ(winsim::module::DefaultDllDirectoryCalls(), std::vector<DWORD>{});
  ExpectNothingHeldAndNoFaults();
}

// The longest system folder whose path to wlanapi.dll still fits MAX_PATH with its null.
const std::wstring kLongestFolder = L"C:\\" + std::wstring(MAX_PATH - 1 - 3 - 12, L'f');

INSTANTIATE_TEST_SUITE_P(
    EveryLoader, SystemLibraryLoadTest,
    testing::Values(SystemLoad{"SearchFlags",
                               Loader::kSearchFlags,
                               kSystemFolder,
                               L"wlanapi.dll",
                               "WlanOpenHandle",
                               {L"wlanapi.dll", LOAD_LIBRARY_SEARCH_SYSTEM32}},
                    SystemLoad{"SearchFlagsAnotherLibrary",
                               Loader::kSearchFlags,
                               kSystemFolder,
                               L"BCrypt.dll",
                               "AddedFunction",
                               {L"BCrypt.dll", LOAD_LIBRARY_SEARCH_SYSTEM32}},
                    SystemLoad{"FullPath",
                               Loader::kNoSearchFlags,
                               kSystemFolder,
                               L"wlanapi.dll",
                               "WlanFreeMemory",
                               {kSystemFolder + L"\\wlanapi.dll", LOAD_WITH_ALTERED_SEARCH_PATH}},
                    SystemLoad{"FullPathAnotherLibrary",
                               Loader::kNoSearchFlags,
                               kSystemFolder,
                               L"bcrypt.dll",
                               "AddedFunction",
                               {kSystemFolder + L"\\bcrypt.dll", LOAD_WITH_ALTERED_SEARCH_PATH}},
                    // The folder is asked for, not assumed.
                    SystemLoad{"FullPathInAnotherSystemFolder",
                               Loader::kNoSearchFlags,
                               L"D:\\WINNT\\System32",
                               L"wlanapi.dll",
                               "WlanOpenHandle",
                               {L"D:\\WINNT\\System32\\wlanapi.dll", LOAD_WITH_ALTERED_SEARCH_PATH}},
                    SystemLoad{"FullPathOfTheLongestLength",
                               Loader::kNoSearchFlags,
                               kLongestFolder,
                               L"wlanapi.dll",
                               "WlanOpenHandle",
                               {kLongestFolder + L"\\wlanapi.dll", LOAD_WITH_ALTERED_SEARCH_PATH}}),
    CaseName());

struct FailedLoad {
  const char* name;
  Loader loader;
  const wchar_t* fileName;
  std::wstring systemFolder;
  const char* failingApi;  // a call made to fail, or null
  DWORD failingError;
  DWORD expectedError;
  unsigned loads;  // LoadLibraryExW calls made
};

void PrintTo(const FailedLoad& c, std::ostream* out) { *out << c.name; }

class SystemLibraryFailureTest : public WinsimTest, public testing::WithParamInterface<FailedLoad> {};

TEST_P(SystemLibraryFailureTest, FailsWithTheErrorAndHoldsNothing) {
  const FailedLoad& c = GetParam();
  ModelLoader(c.loader);
  winsim::module::SetSystemDirectory(c.systemFolder);
  if (c.failingApi != nullptr) winsim::FailCall(c.failingApi, c.failingError);

  SetLastError(0xdeadbeef);
  EXPECT_EQ(LoadSystemLibrary(c.fileName), nullptr);

  EXPECT_EQ(GetLastError(), c.expectedError);
  EXPECT_EQ(winsim::CallCount("LoadLibraryExW"), c.loads);
  ExpectNothingHeldAndNoFaults();
}

const std::wstring kLongFileName = std::wstring(MAX_PATH - 1 - kSystemFolder.size() - 1, L'n') + L".dll";

INSTANTIATE_TEST_SUITE_P(
    EveryLoader, SystemLibraryFailureTest,
    testing::Values(
        FailedLoad{"MissingWithSearchFlags", Loader::kSearchFlags, L"nosuchlibrary.dll", kSystemFolder, nullptr, 0,
                   ERROR_MOD_NOT_FOUND, 1},
        FailedLoad{"MissingByFullPath", Loader::kNoSearchFlags, L"nosuchlibrary.dll", kSystemFolder, nullptr, 0,
                   ERROR_MOD_NOT_FOUND, 1},
        FailedLoad{"LoadFailsWithSearchFlags", Loader::kSearchFlags, L"wlanapi.dll", kSystemFolder, "LoadLibraryExW",
                   ERROR_NOT_ENOUGH_MEMORY, ERROR_NOT_ENOUGH_MEMORY, 1},
        FailedLoad{"LoadFailsByFullPath", Loader::kNoSearchFlags, L"wlanapi.dll", kSystemFolder, "LoadLibraryExW",
                   ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, 1},
        FailedLoad{"SystemFolderUnknown", Loader::kNoSearchFlags, L"wlanapi.dll", kSystemFolder, "GetSystemDirectoryW",
                   ERROR_NOT_ENOUGH_MEMORY, ERROR_NOT_ENOUGH_MEMORY, 0},
        // A path that does not fit is not cut to one that names another file.
        FailedLoad{"FullPathOneTooLong", Loader::kNoSearchFlags, L"wlanapi.dll", kLongestFolder + L"g", nullptr, 0,
                   ERROR_FILENAME_EXCED_RANGE, 0},
        FailedLoad{"SystemFolderLongerThanABuffer", Loader::kNoSearchFlags, L"wlanapi.dll",
                   L"C:\\" + std::wstring(MAX_PATH, L'f'), nullptr, 0, ERROR_FILENAME_EXCED_RANGE, 0},
        FailedLoad{"NameTooLongForTheFullPath", Loader::kNoSearchFlags, kLongFileName.c_str(), kSystemFolder, nullptr,
                   0, ERROR_FILENAME_EXCED_RANGE, 0},
        // Names that say where to look themselves, on either loader.
        FailedLoad{"NullName", Loader::kSearchFlags, nullptr, kSystemFolder, nullptr, 0, ERROR_INVALID_PARAMETER, 0},
        FailedLoad{"EmptyName", Loader::kNoSearchFlags, L"", kSystemFolder, nullptr, 0, ERROR_INVALID_PARAMETER, 0},
        FailedLoad{"RelativeFolder", Loader::kSearchFlags, L"..\\wlanapi.dll", kSystemFolder, nullptr, 0,
                   ERROR_INVALID_PARAMETER, 0},
        FailedLoad{"ForwardSlash", Loader::kNoSearchFlags, L"system32/wlanapi.dll", kSystemFolder, nullptr, 0,
                   ERROR_INVALID_PARAMETER, 0},
        FailedLoad{"FullPathGiven", Loader::kSearchFlags, L"C:\\Windows\\system32\\wlanapi.dll", kSystemFolder, nullptr,
                   0, ERROR_INVALID_PARAMETER, 0},
        FailedLoad{"DriveRelative", Loader::kNoSearchFlags, L"C:wlanapi.dll", kSystemFolder, nullptr, 0,
                   ERROR_INVALID_PARAMETER, 0},
        FailedLoad{"Share", Loader::kSearchFlags, L"\\\\server\\share\\wlanapi.dll", kSystemFolder, nullptr, 0,
                   ERROR_INVALID_PARAMETER, 0}),
    CaseName());

using LibrarySearchLimitTest = WinsimTest;

TEST_F(LibrarySearchLimitTest, WhereWindowsHasTheCallLaterLoadsByNameSearchTheSystemFolderAlone) {
  EXPECT_TRUE(LimitDefaultLibrarySearchToSystemFolder());

  EXPECT_EQ(winsim::module::DefaultDllDirectoryCalls(), std::vector<DWORD>{LOAD_LIBRARY_SEARCH_SYSTEM32});
  // A load without search flags of its own now stays in the system folder (no fault).
  HMODULE hModule = LoadLibraryExW(L"wlanapi.dll", nullptr, 0);
  ASSERT_NE(hModule, nullptr);
  FreeLibrary(hModule);
  ExpectNothingHeldAndNoFaults();
}

TEST_F(LibrarySearchLimitTest, WhereWindowsLacksTheCallItFailsAndChangesNothing) {
  winsim::module::RemoveDllDirectoryFunctions();

  SetLastError(0xdeadbeef);
  EXPECT_FALSE(LimitDefaultLibrarySearchToSystemFolder());

  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_EQ(winsim::CallCount("SetDefaultDllDirectories"), 0u);
  ExpectNothingHeldAndNoFaults();
}

TEST_F(LibrarySearchLimitTest, AFailedCallPassesItsError) {
  winsim::FailCall("SetDefaultDllDirectories", ERROR_ACCESS_DENIED);

  SetLastError(0xdeadbeef);
  EXPECT_FALSE(LimitDefaultLibrarySearchToSystemFolder());

  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ExpectNothingHeldAndNoFaults();
}

}  // namespace
