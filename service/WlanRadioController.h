// The WLAN radio controller: tests whether every WLAN interface answers radio-state
// queries, and applies on/off requests to the software radio of each interface's first
// PHY, unless airplane mode is on. Every call opens its own client and releases
// everything before it returns; only the library stays bound for the object's life.
#pragma once

#include <windows.h>

#include "ServiceEventLog.h"
#include "StopRequest.h"
#include "WlanLibrary.h"

class CWlanRadioController {
 public:
  // The entries go to eventLog; a stop asked through stopRequest ends the start-up wait.
  CWlanRadioController(const CServiceEventLog& eventLog, const CStopRequest& stopRequest);
  CWlanRadioController(const CWlanRadioController&) = delete;
  CWlanRadioController& operator=(const CWlanRadioController&) = delete;

  // Whether a WLAN client opens, at least one interface is listed and the radio state of
  // every interface can be queried.
  bool TryQueryWlanState();
  // Gives the WLAN service up to ten seconds after boot to answer queries.
  void WaitUntilCanQuerryWlanState();
  // Applies one on/off request (0 = off, anything else = on) to every WLAN interface,
  // unless airplane mode is on. Run on the worker thread only.
  void ProcessHotkeyPressed(DWORD dwState);

 private:
  const CServiceEventLog& m_eventLog;
  const CStopRequest& m_stopRequest;
  // The WLAN functions, bound on first use by the service thread or the worker.
  CWlanLibrary m_wlanLibrary;
};
