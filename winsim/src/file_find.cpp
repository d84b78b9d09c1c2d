// kernel32's folder listing: FindFirstFileW takes a snapshot of the folder's entries
// that match the pattern (in the order of their upper-case names, as NTFS keeps them),
// FindNextFileW hands them out, FindClose ends the search.
#include <windows.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cwchar>
#include <vector>

#include "file_objects.h"
#include "internal.h"
#include "winsim/control_files.h"

namespace {

using namespace winsim::detail;

// State of one search. The entries are copied when the search starts, so folder changes made later
// don't alter what it still hands out.
struct FindObject : KernelObject {
  FindObject() : KernelObject(winsim::resource::kFind) {}
  // Reads closedByFindClose to tell the two ways of closing apart, so FindClose has to set that
  // flag before it passes the handle to CloseHandle.
  void OnClose() override {
    if (!closedByFindClose) RecordFault("CloseHandle on a search handle, which FindClose must close");
  }
  std::vector<WIN32_FIND_DATAW> entries;
  // Index of the entry the next FindNextFileW call returns; equal to entries.size() once the
  // search is used up.
  size_t next = 0;
  bool closedByFindClose = false;
};

wchar_t Upper(wchar_t c) {
  if (c >= L'a' && c <= L'z') return static_cast<wchar_t>(c - 0x20);
  // The accented Latin-1 letters also lie 0x20 above their capitals: 0xE9 becomes 0xC9. 0xF7 is
  // the division sign, not a letter, and 0xFF stays as it is because its capital lies outside
  // Latin-1.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<wchar_t>(c - 0x20);
  return c;
}

std::wstring UpperCase(const std::wstring& text) {
  std::wstring upper(text);
  for (wchar_t& c : upper) c = Upper(c);
  return upper;
}

// * any run of characters, ? one character; letters compared ignoring case. "*.*"
// matches every name, as it does on Windows.
bool Matches(const std::wstring& pattern, const std::wstring& name) {
  // Without this case the dot would have to be present, and a name such as "README" would not
  // match.
  if (pattern == L"*.*") return true;
  // Backtracks to the latest star only. For "a*b" against "aab": the first "a" matches, the star
  // sets star=1 and resume=1, "b" fails on the second "a", so the star swallows it (n=2, p=2), and
  // "b" then matches the end.
  size_t p = 0, n = 0, star = std::wstring::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == L'?' || Upper(pattern[p]) == Upper(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == L'*') {
      // The star first stands for no characters; resume marks where the name continues if that
      // turns out too short.
      star = p++;
      resume = n;
    } else if (star != std::wstring::npos) {
      // Mismatch after a star: let the star take one more character and try the rest of the
      // pattern again from there.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  // The name is used up, so whatever is left of the pattern after its stars would need characters
  // that aren't there.
  return p == pattern.size();
}

// Builds the record from what the host reports now. When lstat fails, for instance because the
// entry has just gone, the name is still listed, with attributes and size zero.
WIN32_FIND_DATAW EntryOf(const std::string& folder, const std::string& hostName, const std::wstring& name) {
  WIN32_FIND_DATAW data = {};
  struct stat info;
  std::string path = folder + "/" + hostName;
  // lstat rather than stat, so that a symbolic link is described as a link and not as its target.
  if (lstat(path.c_str(), &info) == 0) {
    if (S_ISLNK(info.st_mode)) {
      struct stat target;
      // A link whose target is missing makes stat fail and is reported without the directory
      // attribute.
      bool toFolder = stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
      data.dwFileAttributes = FILE_ATTRIBUTE_REPARSE_POINT | (toFolder ? FILE_ATTRIBUTE_DIRECTORY : 0);
      data.dwReserved0 = IO_REPARSE_TAG_SYMLINK;
    } else if (S_ISDIR(info.st_mode)) {
      data.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    } else {
      data.dwFileAttributes = FILE_ATTRIBUTE_ARCHIVE;
      auto size = static_cast<ULONGLONG>(info.st_size);
      // The 64-bit size is split in two: 5 GiB, 0x140000000, gives high 1 and low 0x40000000.
      data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
      data.nFileSizeLow = static_cast<DWORD>(size);
    }
  }
  // The structure was zeroed, so copying at most MAX_PATH - 1 characters always leaves a
  // terminator; longer names are cut.
  std::wcsncpy(data.cFileName, name.c_str(), MAX_PATH - 1);
  return data;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

extern "C" {

HANDLE WINAPI FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
  if (auto e = Enter("FindFirstFileW")) {
    SetLastError(*e);
    return INVALID_HANDLE_VALUE;
  }
  if (lpFileName == nullptr || lpFindFileData == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::wstring path(lpFileName);
  size_t separator = path.find_last_of(L"\\/");
  // Needs a folder part and a last part: both "*.txt" and "C:\logs\" end here.
  if (separator == std::wstring::npos || separator + 1 == path.size()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // "C:\logs\*.txt" splits into the pattern "*.txt" and the folder "C:\logs".
  const std::wstring pattern = path.substr(separator + 1);
  // The folder keeps its separator when it is a drive root ("C:\").
  std::wstring folderName = path.substr(0, separator > 0 && path[separator - 1] == L':' ? separator + 1 : separator);
  DWORD error = ERROR_SUCCESS;
  std::optional<std::string> folder = HostPathOf(folderName, error);
  struct stat info;
  if (!folder || stat(folder->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    // HostPathOf sets error only when it yields no path; a path that is missing or is no folder
    // gets its own code here.
    SetLastError(folder ? ERROR_PATH_NOT_FOUND : error);
    return INVALID_HANDLE_VALUE;
  }
  ACCESS_MASK granted = 0;
  // The identity comes from stat, so for a link to a folder the access check uses the descriptor
  // of the folder it leads to.
  const ObjectId id{info.st_dev, info.st_ino};
  // No parent is passed, so only the folder's own descriptor can grant the listing.
  if (CheckAccess(CallerToken(), id, std::nullopt, FILE_LIST_DIRECTORY | SYNCHRONIZE, granted) != ERROR_SUCCESS) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  DIR* dir = opendir(folder->c_str());
  if (dir == nullptr) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  std::vector<std::pair<std::wstring, std::string>> names;  // upper case, host name
  while (dirent* entry = readdir(dir)) {
    std::string hostName = entry->d_name;
    // The host's dot entries are dropped here because they are added below, ahead of the sorted
    // names and not for a drive root.
    if (hostName == "." || hostName == "..") continue;
    names.emplace_back(UpperCase(FromUtf8(hostName)), hostName);
  }
  closedir(dir);
  // Pairs compare by upper-case name first and host name second, so "a" and "A", which can coexist
  // on the host, still come out in a fixed order.
  std::sort(names.begin(), names.end());
  auto object = std::make_shared<FindObject>();
  // A drive root lists no "." and "..".
  const bool root = folderName.size() == 3 && folderName[1] == L':';
  if (!root) {
    for (const wchar_t* dots : {L".", L".."}) {
      // The dot entries have to pass the pattern too: "*" lists them, "*.txt" does not.
      if (Matches(pattern, dots)) {
        WIN32_FIND_DATAW data = {};
        data.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
        std::wcsncpy(data.cFileName, dots, MAX_PATH - 1);
        object->entries.push_back(data);
      }
    }
  }
  for (const auto& [upper, hostName] : names) {
    // Decoded again from the host name, since the sort key has lost the original case.
    std::wstring name = FromUtf8(hostName);
    if (Matches(pattern, name)) object->entries.push_back(EntryOf(*folder, hostName, name));
  }
  // Reached when nothing matches, and also for an empty drive root, which has no dot entries to
  // fall back on. No handle has been made yet.
  if (object->entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  *lpFindFileData = object->entries[0];
  // Entry 0 goes out with this call, so FindNextFileW starts at 1.
  object->next = 1;
  return InsertObject(object);
}

BOOL WINAPI FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
  if (auto e = Enter("FindNextFileW")) return Fail(*e);
  auto object = Lookup<FindObject>(hFindFile);
  if (!object) {
    RecordFault("FindNextFileW on a handle that is not an open search");
    return Fail(ERROR_INVALID_HANDLE);
  }
  if (lpFindFileData == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // next is not moved here, so further calls keep giving the same error.
  if (object->next >= object->entries.size()) return Fail(ERROR_NO_MORE_FILES);
  *lpFindFileData = object->entries[object->next++];
  return TRUE;
}

BOOL WINAPI FindClose(HANDLE hFindFile) {
  if (auto e = Enter("FindClose")) return Fail(*e);
  auto object = Lookup<FindObject>(hFindFile);
  if (!object) {
    RecordFault("FindClose on a handle that is not an open search");
    return Fail(ERROR_INVALID_HANDLE);
  }
  // Must come before CloseHandle, or OnClose would record a fault for a proper close.
  object->closedByFindClose = true;
  object.reset();
  return CloseHandle(hFindFile);
}

}  // extern "C"
