// The check that every file the package wrote into the install folder is the one it
// carries: NSIS's SetOverwrite try skips a file it cannot write without a word (an
// upgrade whose old Tolmaric.exe could not be replaced would otherwise end as a
// success), so each file is read back and its SHA-256 compared with the one that
// make_package.py put into the package.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "FileHash.h"
#include "SetupOutcome.h"

struct ShippedFile {
  std::wstring name;
  std::wstring sha256;  // 64 lower-case hexadecimal digits
};

// Success when each of ShippedFileNames() is in `files` and the folder's file of that
// name has its hash; else EXIT_FILES_NOT_WRITTEN with the first that has not. `ahead`
// holds digests taken of the files right after they were written (CHashAhead), by path;
// a file it lacks is hashed now.
SetupOutcome VerifyShippedFiles(CFileHasher& hasher, const std::wstring& folder, const std::vector<ShippedFile>& files,
                                const std::map<std::wstring, std::wstring>& ahead = {});
