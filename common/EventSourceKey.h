// The service's event source in the Application log: the key that tells Event Viewer
// which file holds the text of the service's entries.
#pragma once

#include <windows.h>

// HKEY_LOCAL_MACHINE\<this>, named after the service, its event-log source.
inline constexpr WCHAR EVENT_SOURCE_KEY[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Tolmaric";

// Creates the key (or opens the one an earlier install left) with EventMessageFile =
// the program's path (REG_EXPAND_SZ) and TypesSupported = 7. A failure is printed as
// one line per failed call; the caller goes on.
void RegisterEventSourceKey(LPCWSTR pszProgramPath);

// Deletes the key. A key that is not there is no failure and prints nothing; any
// other failure is printed as one line.
void DeleteEventSourceKey();
