// CServiceSource is the service object of Tolmaric: it follows the radio switch and
// turns the WLAN radios on and off to match.
#pragma once

#include <windows.h>

#include "ServiceBase.h"

class CServiceSource : public CServiceBase {
 public:
  CServiceSource();

  // WLAN radio control (WlanRadioController.cpp).
  // Whether a WLAN client opens, at least one interface is listed and the radio state of
  // every interface can be queried.
  bool TryQueryWlanState();
  // Gives the WLAN service up to ten seconds after boot to answer queries.
  void WaitUntilCanQuerryWlanState();
  // Applies one on/off request (0 = off, anything else = on) to every WLAN interface,
  // unless airplane mode is on.
  void ProcessHotkeyPressed(DWORD dwState);
};
