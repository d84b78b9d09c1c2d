// What the product's installer and the system leave behind for the programs to
// act on: the two uninstall keys, the driver INF for the switch's hardware ID,
// and the airplane-mode value.
#pragma once

#include <string>
#include <vector>

namespace rig {

// HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Sarnelix and ...\Hovantel,
// with values and nested subkeys (three levels below Sarnelix).
void CreateUninstallKeys();
// Every key of the two trees that exists, parents before children, as full paths under HKLM.
std::vector<std::wstring> ListUninstallKeys();

// An INF in %SystemRoot%\inf with a model line for the switch's hardware ID, so
// that SetupAPI lists a compatible driver for the device. Returns its path. Every
// further INF of another name is one more driver in the device's list.
std::wstring WriteSwitchInf(const std::wstring &fileName = L"radioswitchrig.inf");

// The default value of HKLM\SYSTEM\CurrentControlSet\Control\RadioManagement\SystemRadioState.
void SetAirplaneMode(unsigned long value);
void ClearAirplaneMode();

// Copies the stand-in (wlanapi-rig.dll beside rigctl.exe) into the prefix's system
// folder as wlanapi.dll, over Wine's placeholder; returns its path there.
std::wstring InstallWlanStandIn();
// HKCU\Software\Wine\AppDefaults\<exe>\DllOverrides: <dll> = native, so that Wine loads
// the library from a file (a stand-in in the system folder, or one beside the program)
// instead of giving the program its own builtin one. The rig sets it for wlanapi and
// difxapi; with difxapi native a program without a DIFXAPI.dll beside it does not start,
// as on a Windows that has none.
void SetNativeOverride(const std::wstring &exeName, const std::wstring &dllName);

}  // namespace rig
