// What Uninstall.exe deletes itself, once Morvathen.exe has removed the service, the
// switch's driver packages and the entries: the rest of the product's files, its own
// file and the install folder, and the folders the setup made on the way. The folder
// guard holds the whole path before anything is deleted; nothing is deleted through a
// folder that somebody else could have changed.
#pragma once

#include <string>
#include <vector>

#include "CreatedFolders.h"
#include "FolderGuard.h"
#include "SetupOutcome.h"

// Tries, 250 ms apart, to delete a file that Windows still holds a little after the
// process that ran it has ended.
inline constexpr DWORD kDeletePolls = 60;
inline constexpr DWORD kDeletePollMs = 250;
// Tries, a second apart, of the command interpreter that deletes Uninstall.exe once the
// process that runs it has ended.
inline constexpr DWORD kSelfDeleteTries = 30;
// The variable through which the interpreter hands a folder's attributes from one of its
// commands to the next.
inline constexpr WCHAR kAttributesVariable[] = L"TOLMARIC_FOLDER_ATTRIBUTES";

// The guard holds the install folder and its path, as strictly as before a deletion;
// EXIT_FOLDER_NOT_SAFE with the guard's text when it refuses.
SetupOutcome HoldInstallFolderForRemoval(CFolderGuard& guard, const std::wstring& folder);

// Deletes the named files of the install folder, each tried again while it is still in
// use; the kept-aside folder's name stands for the files it holds and then the folder.
// EXIT_FILES_NOT_REMOVED for the first that stays.
SetupOutcome DeleteInstalledFiles(const std::wstring& folder, const std::vector<std::wstring>& names);

// The command line of the hidden command interpreter that deletes Uninstall.exe and
// then the install folder and the created folders (the deepest first), trying once a
// second. A folder that holds other files stays (rmdir without /s), and so does
// everything once the install folder is no plain folder: before each try a second
// interpreter looks at its attributes, which must begin with d (a folder; a missing one
// has none) and hold no l (a reparse point). The first interpreter expands a line's
// variables before it runs any of it, so it hands the attributes over in a variable that
// the second reads (the variable must not be set when the first starts). Every path is
// in quotation marks, inside which the interpreter takes every character of a name the
// setup accepts as it is (it refuses '%'); every program is named by its path in the
// system folder; /d keeps AutoRun commands out, /v:off delayed expansion (a '!' is part
// of a name).
std::wstring SelfDeleteCommandLine(const std::wstring& systemFolder, const std::wstring& folder,
                                   const std::vector<std::wstring>& createdFolders);

// Uninstall.exe's own file and the folders, once the guard has held the whole path once
// more: deleted here when this program runs from elsewhere (NSIS's copy, started without
// _?=); else the hidden interpreter above does it after this process has ended.
// `created` are the folders the setup made (the entry's record, read before
// Morvathen.exe deleted the entry).
SetupOutcome DeleteUninstaller(CFolderGuard& guard, const std::wstring& folder, bool fRunsFromFolder,
                               const std::vector<CreatedFolder>& created);
