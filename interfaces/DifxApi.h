// The part of the Driver Install Frameworks API (DIFXAPI.dll) that the uninstaller
// calls, declared from its public documentation: the SDKs at hand ship no header for
// it. Used by the uninstaller (in the Windows build with the import library made from
// DifxApi.def), by the Wine rig's stand-in DIFXAPI.dll, and by the simulated Windows,
// which implements it for the host build.
#pragma once

#include <windows.h>

// Kinds of the log events that DIFxAPI hands to the registered callback.
typedef enum { DIFXAPI_SUCCESS = 0, DIFXAPI_INFO = 1, DIFXAPI_WARNING = 2, DIFXAPI_ERROR = 3 } DIFXAPI_LOG;

typedef VOID(CALLBACK* DIFXAPILOGCALLBACK_W)(DIFXAPI_LOG Event, DWORD Error, PCWSTR EventDescription,
                                             PVOID CallbackContext);

// Who installed the package; the uninstaller passes none.
typedef struct {
  PWSTR pApplicationId;
  PWSTR pDisplayName;
  PWSTR pProductName;
  PWSTR pMfgName;
} INSTALLERINFO_W, *PINSTALLERINFO_W;

// DriverPackageUninstallW flags.
#define DRIVER_PACKAGE_REPAIR 0x00000001
#define DRIVER_PACKAGE_SILENT 0x00000002
#define DRIVER_PACKAGE_FORCE 0x00000004
#define DRIVER_PACKAGE_ONLY_IF_DEVICE_PRESENT 0x00000008
#define DRIVER_PACKAGE_LEGACY_MODE 0x00000010
#define DRIVER_PACKAGE_DELETE_FILES 0x00000020

extern "C" {

// Registers the callback that receives DIFxAPI's log events (null: none).
VOID WINAPI DIFXAPISetLogCallbackW(DIFXAPILOGCALLBACK_W LogCallback, PVOID CallbackContext);

// Uninstalls the driver package of the INF (a full path) from the driver store. Returns a
// Windows error code, ERROR_SUCCESS on success; *pNeedReboot says whether a restart is
// needed to complete it.
DWORD WINAPI DriverPackageUninstallW(PCWSTR DriverPackageInfPath, DWORD Flags, PINSTALLERINFO_W pInstallerInfo,
                                     BOOL* pNeedReboot);

}  // extern "C"
