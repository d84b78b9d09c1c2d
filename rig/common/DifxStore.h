// What the stand-in DIFXAPI.dll answers and what it was asked, kept in the registry so
// that rigctl (which sets the answers and reads the calls back) and the uninstaller's
// process (which loads the DLL) see the same:
//
//   Answers\<inf file name, lower case>   Result, Reboot, Events (REG_DWORD) and per event
//                                         Event<i>Type, Event<i>Code (REG_DWORD), Event<i>Text (REG_SZ)
//   Calls                                 Count (REG_DWORD) and one REG_SZ line per call,
//                                         named 00000, 00001, ...
//
// An INF without an answer is uninstalled: result 0, no restart, no event.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace rig {

inline constexpr const wchar_t kDifxKeyPath[] = L"Software\\RadioSwitchRig\\Difx";

// One log event that the stand-in hands to the registered callback.
struct DifxEvent {
  DWORD type;  // DIFXAPI_LOG: 0 success, 1 information, 2 warning, 3 error
  DWORD code;  // Windows error code, 0 for none
  std::wstring text;
};

struct DifxAnswer {
  DWORD result = ERROR_SUCCESS;
  bool reboot = false;
  std::vector<DifxEvent> events;
};

// The file name of an INF path (after its last \ or /), in lower case: the key of its answer.
std::wstring DifxAnswerName(const std::wstring &infPath);

LSTATUS StoreDifxAnswer(const std::wstring &infName, const DifxAnswer &answer);
// The answer for the INF path; the default answer when none is stored.
LSTATUS LoadDifxAnswer(const std::wstring &infPath, DifxAnswer &answer);

LSTATUS AppendDifxCall(const std::wstring &line);
LSTATUS LoadDifxCalls(std::vector<std::wstring> &lines);
// Removes every answer and every recorded call.
LSTATUS ClearDifxStore();

}  // namespace rig
