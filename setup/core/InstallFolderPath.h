// The rules for the install folder's path, before anything is looked at on the disk.
//
// NSIS takes the folder from a last option /D=FOLDER (without quotation marks, even with
// blanks) and falls back to the default, without a word, when that is no valid path: a
// relative one, one below a file, one on a missing drive; it overlooks a /D= in
// quotation marks. A deployment must not end up somewhere else than it asked for.
//
// The folder itself must be one that the product can be installed into and removed from
// again completely: below the root of a local drive, every step a name that Windows
// keeps as it is given, nothing that the command interpreter of the removal or the
// loader reads as more than a character of a name, and short enough for every path the
// product makes in it.
#pragma once

#include <string>

#include "SetupOutcome.h"

// The longest install folder: with "\~TolmaricSetup.previous\Uninstall.exe", the longest
// path below it, it stays within the 260 characters of the programs' path buffers.
inline constexpr size_t kMaxInstallFolderLength = 221;

// Whether the folder that NSIS took (`installDir`) is the one the command line asked
// for. Refusals end with EXIT_FOLDER_NOT_USABLE.
SetupOutcome CheckRequestedFolder(const std::wstring& commandLine, const std::wstring& installDir);

// Whether the folder's path follows the rules above. Refusals end with
// EXIT_FOLDER_NOT_USABLE.
SetupOutcome CheckInstallFolderPath(const std::wstring& installDir);
