// What planted code records when it runs: a line per run in C:\rig-planted.log, so that a
// scenario can tell whether any process loaded or started it, and which.
#pragma once

namespace rig {

inline constexpr const wchar_t kPlantedLog[] = L"C:\\rig-planted.log";

// Appends "<what> <process id> <path of the process's program>\r\n". Uses kernel32 only,
// so it may run inside DllMain.
void RecordPlantedRun(const wchar_t *what);

}  // namespace rig
