// Paths, environment and shell: the Windows directory and its drive root, short names,
// environment variables, file attributes, character stepping and program starts.
#include <windows.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>
#include <vector>

#include "file_objects.h"
#include "internal.h"
#include "winsim/control_shell.h"

namespace {

const wchar_t kDefaultComSpec[] = L"C:\\Windows\\system32\\cmd.exe";

struct ShellState {
  std::mutex lock;
  std::string windowsDirectory = "C:\\Windows";
  std::vector<std::string> driveRoots;
  std::map<std::wstring, std::wstring> shortPaths;                            // by lower-case long path
  std::map<std::wstring, std::pair<std::wstring, std::wstring>> environment;  // lower-case name -> name, value
  std::map<std::wstring, DWORD> attributes;                                   // by lower-case path
  std::vector<winsim::shell::ShellExecuteCall> shellExecuteCalls;
  std::optional<INT_PTR> shellExecuteResult;  // set by a test; otherwise from the file
};

// What ShellExecuteW returns for a program that exists: above 32, success.
const INT_PTR kStarted = 42;

ShellState& Shell() {
  static ShellState state;
  return state;
}

void ResetShell() {
  ShellState& s = Shell();
  std::lock_guard<std::mutex> guard(s.lock);
  s.windowsDirectory = "C:\\Windows";
  s.driveRoots.clear();
  s.shortPaths.clear();
  s.environment.clear();
  s.environment[L"comspec"] = {L"ComSpec", kDefaultComSpec};
  s.attributes.clear();
  s.shellExecuteCalls.clear();
  s.shellExecuteResult.reset();
}
WINSIM_ON_RESET(ResetShell);

// Windows' size convention for calls that copy a string out: the length without the
// null when it fits, otherwise the size needed with the null and nothing copied.
template <typename Char>
DWORD CopyOut(const std::basic_string<Char>& text, Char* buffer, DWORD size) {
  if (text.size() + 1 > size) return static_cast<DWORD>(text.size() + 1);
  std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(Char));
  return static_cast<DWORD>(text.size());
}

std::optional<std::wstring> Optional(LPCWSTR text) { return text ? std::optional<std::wstring>(text) : std::nullopt; }

// Under the lock. Whether a file exists in the simulated system: the running program,
// the interpreter that ComSpec names, a path that a test gave a short name or
// attributes, or a path on the host.
bool FileExists(ShellState& s, const std::wstring& path) {
  std::wstring key = winsim::detail::Lower(path);
  if (key == winsim::detail::Lower(winsim::detail::ProgramPath())) return true;
  auto comSpec = s.environment.find(L"comspec");
  if (comSpec != s.environment.end() && key == winsim::detail::Lower(comSpec->second.second)) return true;
  if (s.attributes.count(key)) return true;
  for (const auto& [longPath, shortPath] : s.shortPaths) {
    if (key == longPath || key == winsim::detail::Lower(shortPath)) return true;
  }
  DWORD error = 0;
  auto hostPath = winsim::detail::HostPathOf(path, error);
  return hostPath && winsim::detail::IdentityOfPath(*hostPath).has_value();
}

DWORD Attributes(const char* api, const std::wstring& path) {
  if (auto e = winsim::detail::Enter(api)) {
    SetLastError(*e);
    return INVALID_FILE_ATTRIBUTES;
  }
  {
    ShellState& s = Shell();
    std::lock_guard<std::mutex> guard(s.lock);
    auto found = s.attributes.find(winsim::detail::Lower(path));
    if (found != s.attributes.end()) return found->second;
  }
  return winsim::detail::FileAttributesOf(path);
}

}  // namespace

namespace winsim::shell {

void SetWindowsDirectory(const std::string& path) {
  std::lock_guard<std::mutex> guard(Shell().lock);
  Shell().windowsDirectory = path;
}

void MapDriveRoot(const std::string& hostRoot, wchar_t drive) {
  {
    std::lock_guard<std::mutex> guard(Shell().lock);
    Shell().driveRoots.push_back(hostRoot);
  }
  detail::MapDrive(drive, hostRoot);
}

void SetShortPath(const std::wstring& longPath, const std::wstring& shortPath) {
  std::lock_guard<std::mutex> guard(Shell().lock);
  Shell().shortPaths[detail::Lower(longPath)] = shortPath;
}

void SetEnvironment(const std::wstring& name, const std::wstring& value) {
  std::lock_guard<std::mutex> guard(Shell().lock);
  Shell().environment[detail::Lower(name)] = {name, value};
}

void UnsetEnvironment(const std::wstring& name) {
  std::lock_guard<std::mutex> guard(Shell().lock);
  Shell().environment.erase(detail::Lower(name));
}

void SetFileAttributes(const std::wstring& path, DWORD attributes) {
  std::lock_guard<std::mutex> guard(Shell().lock);
  Shell().attributes[detail::Lower(path)] = attributes;
}

std::vector<ShellExecuteCall> ShellExecuteCalls() {
  std::lock_guard<std::mutex> guard(Shell().lock);
  return Shell().shellExecuteCalls;
}

void SetShellExecuteResult(INT_PTR result) {
  std::lock_guard<std::mutex> guard(Shell().lock);
  Shell().shellExecuteResult = result;
}

}  // namespace winsim::shell

namespace winsim::detail {

std::vector<std::wstring> EnvironmentBlock() {
  std::lock_guard<std::mutex> guard(Shell().lock);
  std::vector<std::wstring> block;
  for (const auto& entry : Shell().environment) block.push_back(entry.second.first + L"=" + entry.second.second);
  return block;
}

}  // namespace winsim::detail

using namespace winsim::detail;

extern "C" {

UINT WINAPI GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize) {
  if (auto e = Enter("GetWindowsDirectoryA")) {
    SetLastError(*e);
    return 0;
  }
  std::lock_guard<std::mutex> guard(Shell().lock);
  return CopyOut(Shell().windowsDirectory, lpBuffer, uSize);
}

BOOL WINAPI PathStripToRootA(LPSTR pszPath) {
  if (auto e = Enter("PathStripToRootA")) {
    SetLastError(*e);
    return FALSE;
  }
  if (pszPath == nullptr) return FALSE;
  std::string path(pszPath);
  size_t rootLength = 0;
  {
    std::lock_guard<std::mutex> guard(Shell().lock);
    for (const std::string& root : Shell().driveRoots) {
      if (path.compare(0, root.size(), root) == 0) rootLength = root.size();
    }
  }
  // Windows removes the last part of the path until a root is left ("X:\\", "\\",
  // "\\\\server\\share") and fails when none is: a drive without its backslash keeps "X:",
  // a relative path is emptied.
  auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  bool root = true;
  if (rootLength == 0 && path.size() >= 2 && isLetter(path[0]) && path[1] == ':') {
    root = path.size() >= 3 && path[2] == '\\';
    rootLength = root ? 3 : 2;
  } else if (rootLength == 0 && path.compare(0, 2, "\\\\") == 0) {
    // \\server\share: the root ends before the backslash after the share name.
    size_t server = path.find('\\', 2);
    size_t share = server == std::string::npos ? std::string::npos : path.find('\\', server + 1);
    rootLength = share == std::string::npos ? path.size() : share;
  } else if (rootLength == 0 && !path.empty() && path[0] == '\\') {
    rootLength = 1;
  } else if (rootLength == 0) {
    root = false;
  }
  pszPath[rootLength] = '\0';
  return root ? TRUE : FALSE;
}

LPCWSTR WINAPI PathSkipRootW(LPCWSTR pszPath) {
  if (auto e = Enter("PathSkipRootW")) {
    SetLastError(*e);
    return nullptr;
  }
  if (pszPath == nullptr) return nullptr;
  std::wstring path(pszPath);
  {
    std::lock_guard<std::mutex> guard(Shell().lock);
    size_t rootLength = 0;
    for (const std::string& root : Shell().driveRoots) {
      std::wstring wideRoot = FromUtf8(root);
      if (path.compare(0, wideRoot.size(), wideRoot) == 0 && wideRoot.size() > rootLength) rootLength = wideRoot.size();
    }
    if (rootLength != 0) return pszPath + rootLength;
  }
  auto isLetter = [](wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); };
  if (path.size() >= 3 && isLetter(path[0]) && path[1] == L':' && path[2] == L'\\') return pszPath + 3;
  if (path.compare(0, 2, L"\\\\") == 0) {
    // \\server\share\: what follows the backslash after the share name.
    size_t server = path.find(L'\\', 2);
    size_t share = server == std::wstring::npos ? std::wstring::npos : path.find(L'\\', server + 1);
    return share == std::wstring::npos ? pszPath + path.size() : pszPath + share + 1;
  }
  if (!path.empty() && path[0] == L'\\') return pszPath + 1;
  return nullptr;
}

DWORD WINAPI GetShortPathNameW(LPCWSTR lpszLongPath, LPWSTR lpszShortPath, DWORD cchBuffer) {
  if (auto e = Enter("GetShortPathNameW")) {
    SetLastError(*e);
    return 0;
  }
  if (lpszLongPath == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::wstring result(lpszLongPath);  // copied first: source and destination may be one buffer
  {
    std::lock_guard<std::mutex> guard(Shell().lock);
    if (!FileExists(Shell(), result)) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return 0;
    }
    auto found = Shell().shortPaths.find(Lower(result));
    if (found != Shell().shortPaths.end()) result = found->second;
  }
  return CopyOut(result, lpszShortPath, cchBuffer);
}

DWORD WINAPI GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize) {
  if (auto e = Enter("GetEnvironmentVariableW")) {
    SetLastError(*e);
    return 0;
  }
  std::wstring value;
  {
    std::lock_guard<std::mutex> guard(Shell().lock);
    auto found = Shell().environment.find(Lower(lpName ? lpName : L""));
    if (found == Shell().environment.end()) {
      SetLastError(ERROR_ENVVAR_NOT_FOUND);
      return 0;
    }
    value = found->second.second;
  }
  return CopyOut(value, lpBuffer, nSize);
}

BOOL WINAPI SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue) {
  if (auto e = Enter("SetEnvironmentVariableW")) {
    SetLastError(*e);
    return FALSE;
  }
  if (lpName == nullptr || *lpName == L'\0' || std::wcschr(lpName, L'=') != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(Shell().lock);
  if (lpValue == nullptr) {
    Shell().environment.erase(Lower(lpName));
  } else {
    Shell().environment[Lower(lpName)] = {lpName, lpValue};
  }
  return TRUE;
}

DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName) {
  return Attributes("GetFileAttributesA", FromUtf8(lpFileName ? lpFileName : ""));
}

DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName) {
  return Attributes("GetFileAttributesW", lpFileName ? lpFileName : L"");
}

LPWSTR WINAPI CharNextW(LPCWSTR lpsz) {
  Enter("CharNextW");
  return const_cast<LPWSTR>(*lpsz ? lpsz + 1 : lpsz);
}

HINSTANCE WINAPI ShellExecuteW(HWND hwnd, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters,
                               LPCWSTR lpDirectory, INT nShowCmd) {
  // A failure planned with FailCall becomes the result (plan a value of 32 or below).
  std::optional<DWORD> planned = Enter("ShellExecuteW");
  std::lock_guard<std::mutex> guard(Shell().lock);
  Shell().shellExecuteCalls.push_back({hwnd != nullptr, Optional(lpOperation), Optional(lpFile), Optional(lpParameters),
                                       Optional(lpDirectory), nShowCmd});
  // A program named by a bare name is taken as found on the search path.
  std::wstring file = lpFile ? lpFile : L"";
  bool found = !file.empty() && (file.find(L'\\') == std::wstring::npos || FileExists(Shell(), file));
  INT_PTR result = planned                      ? static_cast<INT_PTR>(*planned)
                   : Shell().shellExecuteResult ? *Shell().shellExecuteResult
                   : found                      ? kStarted
                                                : static_cast<INT_PTR>(SE_ERR_FNF);
  return reinterpret_cast<HINSTANCE>(result);
}

}  // extern "C"
