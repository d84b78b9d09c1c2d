// Test control of the simulated paths, environment and shell: the Windows directory and
// where its drive's root lies on the host, short names, environment variables, file
// attributes, and every program start.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <windows.h>
#include <shellapi.h>

namespace winsim::shell {

// GetWindowsDirectoryA reports this path; Reset brings back "C:\Windows".
void SetWindowsDirectory(const std::string& path);
// Makes a host folder (ending in "/", for example "/tmp/morvathen-test-Ab12/") the root
// of a drive: PathStripToRootA and PathSkipRootW take every path below it as lying on
// that drive, so a log file that the programs place in the root of the Windows
// directory's drive lands in that folder, and the file calls find the drive's Windows
// paths ("C:\Apps") there (winsim/control_files.h). The root has the drive root's
// descriptor (winsim::security::DriveRootDescriptor) unless a test sets another.
void MapDriveRoot(const std::string& hostRoot, wchar_t drive = L'C');

// GetShortPathNameW gives `shortPath` for `longPath` (compared ignoring case); any
// other path that exists is taken as one on a volume without short names and comes back
// unchanged. A path exists when it is the running program's, the value of ComSpec, one
// given a short path or attributes here, or one on the host; GetShortPathNameW fails
// for any other with ERROR_FILE_NOT_FOUND, and ShellExecuteW gives SE_ERR_FNF for it.
void SetShortPath(const std::wstring& longPath, const std::wstring& shortPath);

// The simulated process environment (names ignore case). Reset leaves only
// ComSpec=C:\Windows\system32\cmd.exe.
void SetEnvironment(const std::wstring& name, const std::wstring& value);
void UnsetEnvironment(const std::wstring& name);

// GetFileAttributesA/W report these attributes for the path (compared ignoring case).
// Paths not set here are looked up on the host: a symbolic link is a reparse point, a
// folder a directory, a file an archive; a missing one fails with ERROR_FILE_NOT_FOUND.
void SetFileAttributes(const std::wstring& path, DWORD attributes);

struct ShellExecuteCall {
  bool windowGiven;
  std::optional<std::wstring> operation;
  std::optional<std::wstring> file;
  std::optional<std::wstring> parameters;
  std::optional<std::wstring> directory;
  INT showCommand;
};
std::vector<ShellExecuteCall> ShellExecuteCalls();
// What ShellExecuteW returns from now on, whatever the file. After Reset it returns 42
// (above 32, success) for a program that exists or is named without a folder, and
// SE_ERR_FNF for any other.
void SetShellExecuteResult(INT_PTR result);

}  // namespace winsim::shell
