// Where the uninstaller's log lies and how Easylogging++ is set up for it.
#pragma once

#include <windows.h>

#include "ProductRules.h"
#include "easylogging++.h"

// UNINSTALL_LOG_FOLDER and UNINSTALL_LOG_FILE (ProductRules.h) are relative to the root
// of the drive that holds the Windows directory.

// Fills the drive root of the Windows directory and the log path (both MAX_PATH,
// zero-filled here). On failure prints why on the console and returns false.
bool GetUninstallLogLocation(char (&szSystemDriver)[MAX_PATH], char (&szPathSaveLog)[MAX_PATH]);

// Sets the logging flags and configures every logger: `conf` receives the log file
// name, then format and flush threshold follow for all loggers. The log folder is first
// made safe from redirection (see PrepareLogPlace); where it or the log file cannot be
// trusted, created or opened, no file is named or written: the records go to the console
// only, after one console line that says why.
void ConfigureUninstallLog(el::Configurations& conf, const char* pszSystemDriver, const char* pszPathSaveLog);
