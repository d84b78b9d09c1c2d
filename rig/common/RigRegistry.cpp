/*
 * Registry helpers that return the Windows error code instead of throwing, so a caller can tell a
 * missing value from a real failure. The readers check the stored type and touch the output only
 * on success.
 */
#include "RigRegistry.h"

#include <vector>

namespace rig {

LSTATUS OpenMachineKey(const wchar_t *path, REGSAM access, bool create, RegistryKey &key) {
  if (create)
    return RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, key.put(),
                           nullptr);
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, access, key.put());
}

LSTATUS ReadDword(HKEY key, const wchar_t *name, DWORD &value) {
  DWORD type = 0;
  DWORD data = 0;
  DWORD size = sizeof(data);
  LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(&data), &size);
  if (status != ERROR_SUCCESS) return status;
  if (type != REG_DWORD || size != sizeof(data)) return ERROR_INVALID_DATA;
  value = data;
  return ERROR_SUCCESS;
}

LSTATUS WriteDword(HKEY key, const wchar_t *name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof(value));
}

LSTATUS ReadString(HKEY key, const wchar_t *name, std::wstring &value) {
  DWORD type = 0;
  DWORD size = 0;
  LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
  if (status != ERROR_SUCCESS) return status;
  if (type != REG_SZ) return ERROR_INVALID_DATA;
  // The size is in bytes; the extra element leaves room for a terminator. "ab" stored with its
  // terminator is 6 bytes, so the buffer gets 4 elements.
  std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
  status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(buffer.data()), &size);
  if (status != ERROR_SUCCESS) return status;
  buffer[size / sizeof(wchar_t)] = L'\0';  // stored strings need not be terminated
  value.assign(buffer.data());
  return ERROR_SUCCESS;
}

LSTATUS WriteString(HKEY key, const wchar_t *name, const std::wstring &value) {
  // The byte count includes the terminator: "ab" is written as (2 + 1) * 2 = 6 bytes.
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

}  // namespace rig
