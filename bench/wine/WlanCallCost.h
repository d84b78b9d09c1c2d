// The stand-in wlanapi.dll's own cost per call, timed inside the prefix with the
// benchmark's clock: one client, then rounds of an enumeration, a radio-state query of
// every interface and a set of the first one's radio (to the other state and back in
// alternate rounds), so that the cost of each call can be held against the number of
// adapters the rig has.
#pragma once

#include <windows.h>

struct WlanCallCost {
  DWORD adapters;
  double enumerateUs;  // microseconds per WlanEnumInterfaces
  double queryUs;      // per WlanQueryInterface
  double setUs;        // per WlanSetInterface
};

// Throws RigFailure when the library cannot be bound or a call fails.
WlanCallCost MeasureWlanCalls(DWORD rounds);
