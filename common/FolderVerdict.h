// What the folder guard found wrong with a folder, and the text that says so.
#pragma once

#include <windows.h>

#include <string>

enum class FolderFault {
  kNone,
  kNotUsable,           // not a full path below a drive root, or a step Windows would change
  kLink,                // a reparse point: what lies below it would be somewhere else
  kNotAFolder,          // a file has the folder's name
  kForeignOwner,        // owned by `account`
  kForeignRights,       // an entry gives `account` `rights` (DELETE, WRITE_DAC, WRITE_OWNER) on it
  kForeignDeleteChild,  // an entry gives `account` FILE_DELETE_CHILD: what it holds can be renamed away
  kNotCreated,          // CreateDirectoryW failed with `error`
  kNotOpened,           // it could not be opened as itself (`error`; 32: somebody holds it)
  kNotChecked,          // its attributes or descriptor could not be read (`error`)
  kNotSecured,          // its descriptor could not be set (`error`)
  kNotListed,           // it could not be listed (`error`)
  kForeignItem,         // it holds `item`, which is none of the product's files as the setup leaves them
};

struct FolderVerdict {
  FolderFault fault = FolderFault::kNone;
  std::wstring folder;   // the folder it concerns: the folder itself or one on its way
  std::wstring item;     // kForeignItem: the name, "<kept-aside folder>\<name>" for one in it
  std::wstring account;  // the owner's or the entry's SID ("S-1-5-11")
  ACCESS_MASK rights = 0;
  DWORD error = 0;

  bool Ok() const { return fault == FolderFault::kNone; }
};

// One sentence that names the folder and what is wrong with it, for example
// The folder "C:\Apps" lets Authenticated Users (S-1-5-11) rename or delete it.
// Empty for a verdict without fault.
std::wstring DescribeFolderVerdict(const FolderVerdict& verdict);
