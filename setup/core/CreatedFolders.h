// The folders the setup made on the way to the install folder, so that the entry's
// removal takes them away again, each only while it is still as the setup left it: the
// same object (not another that took its name) with the same owner and access list as
// it read back right after making it, nobody but administrators able to change it or a
// folder above it, and empty. They are kept in the product's uninstall entry (a value
// beside NSIS's), which only administrators can write.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// The uninstall entry's value that holds them.
inline constexpr WCHAR kCreatedFoldersValue[] = L"CreatedFolders";

struct CreatedFolder {
  std::wstring path;
  DWORD dwVolume;  // the folder's identity: volume serial number and file index
  ULONGLONG ullIndex;
  ULONGLONG ullDescriptor;  // a digest of its owner, protection and access entries
  bool operator==(const CreatedFolder& other) const {
    return path == other.path && dwVolume == other.dwVolume && ullIndex == other.ullIndex &&
           ullDescriptor == other.ullDescriptor;
  }
};

// The folders with their identities and descriptors now; a folder that cannot be opened
// or read is left out.
std::vector<CreatedFolder> IdentifyFolders(const std::vector<std::wstring>& paths);

// Writes them into the entry (none: the value goes); false with the error.
bool WriteCreatedFolders(const std::vector<CreatedFolder>& folders, DWORD& dwError);
// What the entry holds; nothing when it holds no such value, or one that is not the
// setup's.
std::vector<CreatedFolder> ReadCreatedFolders();

// Of the folders (the one nearest the root first, as recorded), those that may go, the
// deepest first: still the same folder with the same descriptor, and the folder guard
// holds it and the folders on its way. `except` (the install folder itself, which goes its own way) is left out.
// Whether each is empty is for its removal to find.
std::vector<std::wstring> RemovableCreatedFolders(const std::vector<CreatedFolder>& folders,
                                                  const std::wstring& except);
