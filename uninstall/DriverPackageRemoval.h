// Uninstalling the driver packages of a found device through DIFxAPI, with every outcome
// and every DIFxAPI log event written to the uninstaller's log.
#pragma once

#include <windows.h>
#include <setupapi.h>

#include "DifxApi.h"

// The per-device handler of the lookup: every driver of the device's compatible-driver
// list (excluded drivers included) has its INF path printed and its package uninstalled,
// in list order. The driver list is destroyed before it returns, on every path.
void RemoveDeviceDriverPackages(HDEVINFO hDevInfo, PSP_DEVINFO_DATA pDevInfoData);

// Uninstalls the package of one INF (a full path) and logs the outcome and any needed
// restart; the machine is never restarted from here.
void UninstallDriverByInf(LPCWSTR pszInfPath);

// The DIFxAPI log callback: one record per event, ERROR when the event carries an error
// code and INFO otherwise.
VOID CALLBACK LogCallback(DIFXAPI_LOG Event, DWORD Error, PCWSTR EventDescription, PVOID CallbackContext);
