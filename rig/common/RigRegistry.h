// Where the rig keeps what the stand-in WLAN DLL and rigctl share, and the few
// registry reads and writes they make.
#pragma once

#include <windows.h>

#include "ResourceHolders.h"

#include <string>

namespace rig {

// Under HKEY_LOCAL_MACHINE.
inline constexpr const wchar_t kWlanKeyPath[] = L"Software\\RadioSwitchRig\\Wlan";
inline constexpr const wchar_t kSetCallsKeyPath[] = L"Software\\RadioSwitchRig\\Wlan\\SetCalls";

// Opens (or creates) a key under HKEY_LOCAL_MACHINE; returns the Windows error code.
LSTATUS OpenMachineKey(const wchar_t *path, REGSAM access, bool create, RegistryKey &key);
LSTATUS ReadDword(HKEY key, const wchar_t *name, DWORD &value);
LSTATUS WriteDword(HKEY key, const wchar_t *name, DWORD value);
LSTATUS ReadString(HKEY key, const wchar_t *name, std::wstring &value);
LSTATUS WriteString(HKEY key, const wchar_t *name, const std::wstring &value);

}  // namespace rig
