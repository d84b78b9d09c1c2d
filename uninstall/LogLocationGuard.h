// Making sure that the uninstaller's log cannot be redirected before the log library
// opens it by name.
#pragma once

#include <windows.h>

// Whether the log file may be named to the library, and if not, what the one console
// line says about why.
struct LogPlace {
  bool fWriteFile;
  const char* pszRefusedPath;  // the folder or the file, with pszReason; else null
  const char* pszReason;       // "is a reparse point", ...; null when the file is written
  DWORD dwError;               // the error of the call that failed, for "cannot be created"
                               // and "cannot be opened"; else 0
};

// The log folder (in the root of the system drive, where every authenticated user may
// create folders) is made or taken over by the folder guard (FolderGuard.h) so that only
// SYSTEM and Administrators can change it, and only then is the log file in it looked at:
// - an absent folder is created with the log folder's protected descriptor;
// - a plain folder owned by SYSTEM, Administrators, TrustedInstaller or this program's
//   account gets that descriptor, through a handle on the folder itself that keeps it
//   from being renamed or replaced meanwhile;
// - a reparse point, something that is not a folder, a folder owned by anybody else, or
//   one whose access list lets anybody else change its access list or owner (a handle
//   opened with that right before would keep it) is refused;
// - an existing log file is used only when it is a plain file with exactly one link,
//   and only when it can be opened for appending as the library opens it;
// - a folder that cannot be created (on a drive root that is not writable, for
//   example) or a log file that cannot be opened leaves the log to the console, and
//   the line says so with the error.
LogPlace PrepareLogPlace(const char* pszFolder, const char* pszLogFile);
