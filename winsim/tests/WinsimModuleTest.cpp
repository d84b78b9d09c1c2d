// The simulated loader: which loads could take a library, or one it depends on, from
// the program's folder (recorded as faults, since a copy put there would be taken), the
// system folder's libraries by name and by full path, and a Windows without
// SetDefaultDllDirectories.
#include <windows.h>

#include "WinsimFixture.h"
#include "winsim/console_capture.h"
#include "winsim/control_module.h"

namespace {

using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);

// Looks the function up at run time, so the result is null once RemoveDllDirectoryFunctions has
// run. A caller that invokes it directly, as the load form test does, relies on the simulated
// kernel32 still having the export.
SetDefaultDllDirectoriesFunction KernelsSetDefaultDllDirectories() {
  FARPROC exported = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories");
  // The step through void (*)() avoids the warning some compilers give when one function pointer
  // type is cast straight to another with a different signature.
  return reinterpret_cast<SetDefaultDllDirectoriesFunction>(reinterpret_cast<void (*)()>(exported));
}

// One way of calling LoadLibraryExW. The load is expected to succeed in every row; fFault only
// tells whether it also records a fault.
struct LoadForm {
  const char* name;
  bool fDefaultsToSystemFolder;  // SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) first
  const wchar_t* fileName;
  DWORD flags;
  bool fFault;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in LoadForm's namespace.
// Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const LoadForm& c, std::ostream* out) { *out << c.name; }

// WinsimTest already derives from testing::Test, so the parameter comes from WithParamInterface.
// TestWithParam would bring in a second testing::Test base.
class WinsimLoadFormTest : public WinsimTest, public testing::WithParamInterface<LoadForm> {};

TEST_P(WinsimLoadFormTest, LoadsTheSystemFoldersLibraryAndRecordsAnySearchBeyondIt) {
  const LoadForm& c = GetParam();
  if (c.fDefaultsToSystemFolder) {
    // Changes what a later load with flags 0 searches, so it has to come before the load. With the
    // same name and flags but without this call, a fault is expected.
    ASSERT_TRUE(KernelsSetDefaultDllDirectories()(LOAD_LIBRARY_SEARCH_SYSTEM32));
  }

  HMODULE hModule = LoadLibraryExW(c.fileName, nullptr, c.flags);

  ASSERT_NE(hModule, nullptr);
  EXPECT_NE(GetProcAddress(hModule, "WlanOpenHandle"), nullptr);
  EXPECT_TRUE(FreeLibrary(hModule));
  EXPECT_EQ(winsim::LiveResources(), std::vector<std::string>{});
  // Stays empty for a row without a fault, so the comparison also catches an unexpected one. The
  // message repeats the name as it was passed: L"wlanapi.dll" with flags 0 gives "LoadLibraryExW
  // of wlanapi.dll may look in the program's folder".
  std::vector<std::string> expected;
  if (c.fFault)
    expected.push_back("LoadLibraryExW of " + winsim::console::Utf8(c.fileName) + " may look in the program's folder");
  EXPECT_EQ(winsim::Faults(), expected);
}

// Altered search helps only with a full path: dependencies are then looked for beside the library
// instead of in the program's folder, while a bare name is still searched for there. L"WLANAPI"
// also covers a missing extension and different case. Each name becomes part of a test name, so it
// must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Forms, WinsimLoadFormTest,
    testing::Values(LoadForm{"NameInTheSystemFolder", false, L"wlanapi.dll", LOAD_LIBRARY_SEARCH_SYSTEM32, false},
                    LoadForm{"NameWithTheStandardSearch", false, L"wlanapi.dll", 0, true},
                    LoadForm{"NameWithTheProgramsFolderToo", false, L"wlanapi.dll",
                             LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_APPLICATION_DIR, true},
                    LoadForm{"NameWithTheDefaultsSetToTheSystemFolder", true, L"WLANAPI", 0, false},
                    LoadForm{"NameWithAlteredSearch", false, L"wlanapi.dll", LOAD_WITH_ALTERED_SEARCH_PATH, true},
                    LoadForm{"FullPathWithAlteredSearch", false, L"C:\\Windows\\System32\\wlanapi.dll",
                             LOAD_WITH_ALTERED_SEARCH_PATH, false},
                    // The library itself is the system folder's; what it depends on is not.
                    LoadForm{"FullPathWithTheStandardSearch", false, L"C:\\Windows\\system32\\wlanapi.dll", 0, true},
                    LoadForm{"FullPathWithTheDefaultsSetToTheSystemFolder", true, L"C:\\Windows\\system32\\wlanapi.dll",
                             0, false}),
    [](const testing::TestParamInfo<LoadForm>& info) { return std::string(info.param.name); });

using WinsimModuleTest = WinsimTest;

TEST_F(WinsimModuleTest, ALibraryElsewhereOrUnknownIsNotFound) {
  // Registered so that the last name below, which puts bcrypt.dll in C:\Windows, fails because of
  // its folder and not because the library is unknown.
  winsim::module::AddSystemLibrary(L"bcrypt.dll", {});
  for (const wchar_t* name : {L"C:\\Program Files\\Program\\wlanapi.dll", L"C:\\Windows\\system32\\nosuch.dll",
                              L"nosuch.dll", L"C:\\Windows\\bcrypt.dll"}) {
    SCOPED_TRACE(winsim::console::Utf8(name));
    // A value none of the calls is expected to set, so a load that fails without setting an error
    // is noticed.
    SetLastError(0xdeadbeef);
    EXPECT_EQ(LoadLibraryExW(name, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  }
  EXPECT_EQ(winsim::LiveResources(), std::vector<std::string>{});
}

TEST_F(WinsimModuleTest, AnAddedLibraryIsFoundByNameAndPathWithItsExportsAndEachLoadCounts) {
  // Moves the system folder, so the full path below must match this folder instead of the default
  // one. The lookups differ in case from what is registered here, which shows that case is ignored
  // in both folder and file name.
  winsim::module::SetSystemDirectory(L"D:\\WINNT\\System32");
  // The exported function merely serves as a known address to look up; it is never called through
  // the module.
  winsim::module::AddSystemLibrary(
      L"BCrypt.dll", {winsim::module::ExportOf("KernelsSetDefaultDllDirectories", &KernelsSetDefaultDllDirectories)});

  HMODULE byName = LoadLibraryExW(L"bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  HMODULE byPath = LoadLibraryExW(L"d:\\winnt\\system32\\BCRYPT.DLL", nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);

  ASSERT_NE(byName, nullptr);
  EXPECT_EQ(byPath, byName);
  EXPECT_NE(GetProcAddress(byName, "KernelsSetDefaultDllDirectories"), nullptr);
  SetLastError(0xdeadbeef);
  EXPECT_EQ(GetProcAddress(byName, "WlanOpenHandle"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  // Loads are counted, not distinct modules: both calls returned the same handle, yet the count is
  // 2, and each load needs its own FreeLibrary.
  EXPECT_EQ(winsim::LiveCount(winsim::resource::kModule), 2);
  EXPECT_TRUE(FreeLibrary(byName));
  EXPECT_TRUE(FreeLibrary(byPath));
  // The last reference is gone: the module is no longer loaded.
  EXPECT_EQ(GetProcAddress(byName, "KernelsSetDefaultDllDirectories"), nullptr);
  // The list holds this one entry, so the failed lookup of WlanOpenHandle in the loaded module
  // recorded no fault.
  EXPECT_EQ(winsim::Faults(), std::vector<std::string>{"GetProcAddress on a module that is not loaded"});
}

TEST_F(WinsimModuleTest, WithoutTheUpdateKernel32LacksTheCallAndTheSearchFlagsAreRefused) {
  winsim::module::RemoveDllDirectoryFunctions();

  SetLastError(0xdeadbeef);
  EXPECT_EQ(GetProcAddress(GetModuleHandleW(L"KERNEL32.DLL"), "SetDefaultDllDirectories"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  SetLastError(0xdeadbeef);
  EXPECT_EQ(LoadLibraryExW(L"wlanapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), nullptr);
  // The error differs from ERROR_MOD_NOT_FOUND, so a caller can tell refused flags from a missing
  // library and fall back to the full path.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The full path still loads.
  HMODULE hModule = LoadLibraryExW(L"C:\\Windows\\system32\\wlanapi.dll", nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  EXPECT_NE(hModule, nullptr);
  FreeLibrary(hModule);
  ExpectNothingHeldAndNoFaults();
}

// GetModuleHandleW adds no reference, so its handle must not be given to FreeLibrary; the
// simulation refuses that and records a fault. The function also finds only modules already
// loaded: wlanapi.dll is in the system folder but yields null here.
TEST_F(WinsimModuleTest, KernelHandleIsNotAReferenceToFree) {
  HMODULE kernel32 = GetModuleHandleW(L"kernel32");
  ASSERT_NE(kernel32, nullptr);
  SetLastError(0xdeadbeef);
  EXPECT_EQ(GetModuleHandleW(L"wlanapi.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

  EXPECT_FALSE(FreeLibrary(kernel32));
  EXPECT_EQ(winsim::Faults(), std::vector<std::string>{"FreeLibrary of a module that is not loaded"});
}

// On success the result leaves out the terminator: the path has 19 characters. When the buffer is
// too small the result includes it, so 19 elements give 20 and the buffer stays untouched. A
// caller therefore has to treat a result not below its buffer size as failure.
TEST_F(WinsimModuleTest, GetSystemDirectoryReportsTheFolderOrTheSizeItNeeds) {
  WCHAR folder[MAX_PATH];
  EXPECT_EQ(GetSystemDirectoryW(folder, MAX_PATH), 19u);
  EXPECT_EQ(std::wstring(folder), L"C:\\Windows\\system32");
  WCHAR small[19] = {L'#'};
  EXPECT_EQ(GetSystemDirectoryW(small, 19), 20u);
  EXPECT_EQ(small[0], L'#');
}

}  // namespace
