// CServiceSource is the service object of Tolmaric: it follows the radio switch and
// turns the WLAN radios on and off to match. It is made of the objects that do the work,
// each of which the switch value passes once: the switch device channel (the service
// thread reads the device and queues on/off requests), the state queue with its worker
// thread (which takes them one at a time) and the WLAN radio controller (which applies
// each to the radios). The object starts them, stops them, and keeps the routines of the
// service by their names, each forwarding to the object that does it.
#pragma once

#include <windows.h>

#include "ServiceBase.h"
#include "StateQueue.h"
#include "StopRequest.h"
#include "SwitchDeviceChannel.h"
#include "WlanRadioController.h"

class CServiceSource : public CServiceBase {
 public:
  CServiceSource();
  ~CServiceSource() override;

  // The WLAN radio controller's routines.
  bool TryQueryWlanState() { return m_wlanRadioController.TryQueryWlanState(); }
  void WaitUntilCanQuerryWlanState() { m_wlanRadioController.WaitUntilCanQuerryWlanState(); }
  void ProcessHotkeyPressed(DWORD dwState) { m_wlanRadioController.ProcessHotkeyPressed(dwState); }

 protected:
  // Runs the whole service: starts the worker, then reads the switch device until the
  // service stops.
  void OnStart(DWORD dwArgc, PWSTR* pszArgv) override;
  void OnStop() override;
  void OnShutdown() override;
  void OnSystemResume() override;

 private:
  void RunDeviceLoop() { m_switchDeviceChannel.RunDeviceLoop(); }

  // Declared in the order they depend on one another: each is made after, and goes
  // before, the ones it uses.
  CStopRequest m_stopRequest;
  CWlanRadioController m_wlanRadioController;
  CStateQueue m_stateQueue;
  CSwitchDeviceChannel m_switchDeviceChannel;
};
