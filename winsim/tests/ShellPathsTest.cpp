// The simulated paths, environment, shell and DIFxAPI keep Windows' conventions: drive
// roots, the size returned when a buffer is too small, in-place short paths, reparse
// points, recorded program starts and DIFxAPI events during the uninstall call.
#include <windows.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "DifxApi.h"
#include "WinsimFixture.h"
#include "winsim/control_difxapi.h"
#include "winsim/control_shell.h"

namespace {

using ShellPathsTest = WinsimTest;

TEST_F(ShellPathsTest, PathStripToRootKeepsTheRoot) {
  // Makes a host folder count as a drive root, so that a path below it is cut back to that folder
  // with its trailing slash.
  winsim::shell::MapDriveRoot("/tmp/morvathen-test-root/");
  // The root is compared on failure too, because the buffer changes even then: "C:name" returns
  // FALSE but is cut to "C:", and a path with no root at all becomes empty. A share's root has no
  // trailing backslash, a drive's has one.
  struct Case {
    const char* path;
    BOOL result;
    const char* root;
  } cases[] = {
      {"C:\\Windows", TRUE, "C:\\"},
      {"D:\\", TRUE, "D:\\"},
      {"C:", FALSE, "C:"},
      {"C:name", FALSE, "C:"},
      {"\\\\server\\share\\folder", TRUE, "\\\\server\\share"},
      {"\\Windows", TRUE, "\\"},
      {"/tmp/morvathen-test-root/Windows", TRUE, "/tmp/morvathen-test-root/"},
      {"Windows\\system32", FALSE, ""},
      {"", FALSE, ""},
  };
  for (const Case& c : cases) {
    // A fresh writable copy for each case, since the call cuts the path in place.
    char buffer[MAX_PATH];
    std::strcpy(buffer, c.path);
    EXPECT_EQ(PathStripToRootA(buffer), c.result) << c.path;
    EXPECT_STREQ(buffer, c.root) << c.path;
  }
}

TEST_F(ShellPathsTest, TooSmallBuffersGetTheNeededSizeWithTheNull) {
  char directory[MAX_PATH] = "unchanged";
  // "C:\Windows" has 10 characters. With room for 10 the call returns 11, counting the null, and
  // writes nothing; with room for 11 it returns 10, without the null. A result below the buffer
  // size therefore means success.
  EXPECT_EQ(GetWindowsDirectoryA(directory, 10), 11u);
  EXPECT_STREQ(directory, "unchanged");
  EXPECT_EQ(GetWindowsDirectoryA(directory, 11), 10u);
  EXPECT_STREQ(directory, "C:\\Windows");

  WCHAR value[40];
  // The same convention with a value of 27 characters: 27 is one too few and returns 28. The two
  // spellings also show that the variable's name is matched without regard to case.
  EXPECT_EQ(GetEnvironmentVariableW(L"COMSPEC", value, 27), 28u);
  EXPECT_EQ(GetEnvironmentVariableW(L"comspec", value, 28), 27u);
  EXPECT_STREQ(value, L"C:\\Windows\\system32\\cmd.exe");
  winsim::shell::UnsetEnvironment(L"ComSpec");
  SetLastError(0xdeadbeef);
  // Zero means that the variable is missing, and the last error tells why.
  EXPECT_EQ(GetEnvironmentVariableW(L"ComSpec", value, 40), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
}

TEST_F(ShellPathsTest, ShortPathInPlaceAndLongPathWhereThereIsNoShortName) {
  winsim::shell::SetShortPath(L"C:\\Program Files\\Morvathen.exe", L"C:\\PROGRA~1\\MORVAT~1.EXE");
  WCHAR path[MAX_PATH] = L"C:\\Program Files\\Morvathen.exe";
  // Source and destination are the same array, so the long path must be read before it is
  // overwritten. The result, 24, leaves out the null.
  EXPECT_EQ(GetShortPathNameW(path, path, MAX_PATH), 24u);
  EXPECT_STREQ(path, L"C:\\PROGRA~1\\MORVAT~1.EXE");
  // Giving the file attributes makes it known without a short name. The call then returns the long
  // path of 31 characters, while an unknown file fails.
  winsim::shell::SetFileAttributes(L"D:\\no short names\\Morvathen.exe", FILE_ATTRIBUTE_ARCHIVE);
  WCHAR other[MAX_PATH] = L"D:\\no short names\\Morvathen.exe";
  EXPECT_EQ(GetShortPathNameW(other, other, MAX_PATH), 31u);
  EXPECT_STREQ(other, L"D:\\no short names\\Morvathen.exe");
  SetLastError(0xdeadbeef);
  EXPECT_EQ(GetShortPathNameW(L"D:\\missing.exe", other, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(ShellPathsTest, SymbolicLinksOnTheHostAreReparsePoints) {
  char folder[] = "/tmp/morvathen-test-XXXXXX";
  // mkdtemp replaces the X characters in place, which is why the name is a writable array and not
  // a pointer to a literal.
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::filesystem::path root(folder);
  std::filesystem::create_directory(root / "dir");
  std::filesystem::create_directory_symlink(root / "dir", root / "Ulvo");
  // The target is never created, so the attributes must come from the link itself: following it
  // would find nothing.
  std::filesystem::create_symlink(root / "target", root / "link.log");
  EXPECT_EQ(GetFileAttributesA((root / "Ulvo").c_str()), FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesA((root / "link.log").c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT));
  EXPECT_EQ(GetFileAttributesA((root / "dir").c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  SetLastError(0xdeadbeef);
  EXPECT_EQ(GetFileAttributesA((root / "missing").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  winsim::shell::SetFileAttributes(L"C:\\Ulvo", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
  // A path with a drive letter is answered from the attributes set above, whatever the case of its
  // letters.
  EXPECT_EQ(GetFileAttributesA("c:\\ulvo"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
  // Removes the links themselves and does not follow them.
  std::filesystem::remove_all(root);
}

TEST_F(ShellPathsTest, ShellExecuteRecordsItsArgumentsAndGivesTheResult) {
  // Without a planned result a start gives 42. By the ShellExecute convention, values above 32
  // mean success.
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, nullptr, L"cmd.exe", L"/c x", nullptr, SW_HIDE)), 42);
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, nullptr, L"D:\\missing.exe", nullptr, nullptr, SW_HIDE)),
            SE_ERR_FNF);
  winsim::shell::SetShellExecuteResult(2);
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", L"a", nullptr, L"D:\\", SW_SHOW)), 2);
  auto calls = winsim::shell::ShellExecuteCalls();
  // The calls that returned an error are recorded as well, in the order made.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_FALSE(calls[0].windowGiven);
  // An argument passed as null is kept as nullopt, which tells it apart from an empty string.
  EXPECT_EQ(calls[0].operation, std::nullopt);
  EXPECT_EQ(calls[0].file, std::wstring(L"cmd.exe"));
  EXPECT_EQ(calls[0].parameters, std::wstring(L"/c x"));
  EXPECT_EQ(calls[0].directory, std::nullopt);
  EXPECT_EQ(calls[0].showCommand, SW_HIDE);
  EXPECT_EQ(calls[2].operation, std::wstring(L"open"));
  EXPECT_EQ(calls[2].directory, std::wstring(L"D:\\"));
}

// Holds one callback's arguments. The description is copied into a string, so it does not depend
// on the caller's text after the callback returns.
struct SeenEvent {
  DIFXAPI_LOG event;
  DWORD error;
  std::wstring description;
  PVOID context;
};
// Global because the callback is a plain function. The test that uses it clears it first.
std::vector<SeenEvent> g_seen;

VOID CALLBACK RecordEvent(DIFXAPI_LOG event, DWORD error, PCWSTR description, PVOID context) {
  g_seen.push_back({event, error, description, context});
}

TEST_F(ShellPathsTest, DifxEventsReachTheCallbackDuringTheUninstallOnly) {
  g_seen.clear();
  // The outcome consists of the return code, the reboot flag and the events to send during the
  // call. It is found again below through a path in different case.
  winsim::difxapi::SetOutcome(L"C:\\X\\a.inf",
                              {0xE0000302u, TRUE, {{DIFXAPI_INFO, 0, L"one"}, {DIFXAPI_ERROR, 5, L"two"}}});
  // Only the address matters: it must come back unchanged as the callback's context.
  int context = 0;
  DIFXAPISetLogCallbackW(RecordEvent, &context);
  BOOL reboot = FALSE;
  EXPECT_EQ(DriverPackageUninstallW(L"c:\\x\\A.INF", 0, nullptr, &reboot), 0xE0000302u);
  EXPECT_TRUE(reboot);
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0].event, DIFXAPI_INFO);
  EXPECT_EQ(g_seen[0].description, L"one");
  EXPECT_EQ(g_seen[0].context, &context);
  EXPECT_EQ(g_seen[1].error, 5u);
  // A null callback ends the logging. The next uninstall gives the same result code, but the count
  // of seen events stays at two.
  DIFXAPISetLogCallbackW(nullptr, nullptr);
  EXPECT_EQ(DriverPackageUninstallW(L"C:\\X\\a.inf", 0, nullptr, &reboot), 0xE0000302u);
  EXPECT_EQ(g_seen.size(), 2u);
  auto calls = winsim::difxapi::UninstallCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].callbackRegistered);
  EXPECT_FALSE(calls[1].callbackRegistered);
  // Set to TRUE first, so that the FALSE below must have been written by the call. An INF with no
  // planned outcome uninstalls with result 0.
  reboot = TRUE;
  EXPECT_EQ(DriverPackageUninstallW(L"C:\\X\\other.inf", 0, nullptr, &reboot), 0u);
  EXPECT_FALSE(reboot);
}

}  // namespace
