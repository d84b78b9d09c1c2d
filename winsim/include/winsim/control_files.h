// Test control of the simulated file system: where the Windows paths of the programs
// lie on the host. A drive letter is mapped to a host folder with
// winsim::shell::MapDriveRoot (C: unless told otherwise); "C:\\Apps\\Tolmaric" then names
// "<root>Apps/Tolmaric", found as Windows finds names: ignoring case, "\\" and "/" both
// separators, "." and ".." steps resolved, a final step's trailing blanks and dots
// dropped. A path that starts with "/" is a host path and taken as it stands (a
// backslash in it is part of a name), as the 8-bit calls have always taken them.
#pragma once

#include <string>
#include <vector>

#include <windows.h>

namespace winsim::resource {
// A search handle of FindFirstFileW, closed with FindClose.
inline constexpr const char* kFind = "find";
}  // namespace winsim::resource

namespace winsim::files {

// The host path that a Windows path names (its existing steps with the case they have on
// the host, the rest as given); empty when it lies on no mapped drive or is malformed.
std::string HostPath(const std::wstring& windowsPath);

// How many handles are open on the object that the host path names now.
unsigned OpenHandles(const std::string& hostPath);

// The files that MoveFileExW was asked to delete at the next restart, in order, as named.
std::vector<std::wstring> DeletedAtRestart();

}  // namespace winsim::files
