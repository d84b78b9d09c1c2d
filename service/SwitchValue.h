// What a value of the radio switch (a completed read, or the answer to the status
// request) asks of the WLAN radios. The service and the benchmark's reference programs
// both follow these rules.
#pragma once

#include <windows.h>

// The radio state that a switch value asks for, 0 (off) or 1 (on): 0 and 2 mean off,
// 1 and everything from 3 up mean on.
inline DWORD WifiStateForSwitchValue(DWORD dwWifiStatus) {
  return dwWifiStatus < 2 ? dwWifiStatus : (dwWifiStatus == 2 ? 0 : 1);
}

// Whether the answer to the status request, at the start and after a resume, leaves the
// radios as they are (0 and 1: the switch asks for no change then); any other answer is
// handled as a switch value.
inline bool StatusAnswerLeavesRadios(DWORD dwWifiStatus) { return dwWifiStatus < 2; }
