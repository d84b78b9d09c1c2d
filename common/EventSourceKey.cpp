/*
 * Writes and removes the registry key through which Event Viewer finds the service's texts.
 * Registration opens the key and then sets its two values independently; removal deletes the key
 * with both. Neither function returns a result, so a failure shows on the console only.
 */
#include "EventSourceKey.h"

#include <cwchar>

#include "ConsoleFailure.h"
#include "ResourceHolders.h"

namespace {

// Error, warning and information: every type an entry can have.
constexpr DWORD kTypesSupported = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;

}  // namespace

void RegisterEventSourceKey(LPCWSTR pszProgramPath) {
  RegistryKey key;
  // Registry calls return their error code directly, so the status is printed rather than
  // GetLastError.
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, EVENT_SOURCE_KEY, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_SET_VALUE, nullptr, key.put(), nullptr);
  if (status != ERROR_SUCCESS) {
    ConsolePrintFailure(L"RegCreateKeyEx", static_cast<DWORD>(status));
    return;
  }

  // The path as ImagePath names it, without its quotes; the size counts the null.
  auto cbPath = static_cast<DWORD>((std::wcslen(pszProgramPath) + 1) * sizeof(WCHAR));
  status = RegSetValueExW(key.get(), L"EventMessageFile", 0, REG_EXPAND_SZ,
                          reinterpret_cast<const BYTE*>(pszProgramPath), cbPath);
  // No return here: the second value is still written when the first one fails.
  if (status != ERROR_SUCCESS) ConsolePrintFailure(L"RegSetValueEx(EventMessageFile)", static_cast<DWORD>(status));

  status = RegSetValueExW(key.get(), L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&kTypesSupported),
                          sizeof(kTypesSupported));
  if (status != ERROR_SUCCESS) ConsolePrintFailure(L"RegSetValueEx(TypesSupported)", static_cast<DWORD>(status));
}

void DeleteEventSourceKey() {
  // RegDeleteKeyW refuses a key that has subkeys.
  LSTATUS status = RegDeleteKeyW(HKEY_LOCAL_MACHINE, EVENT_SOURCE_KEY);
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
    ConsolePrintFailure(L"RegDeleteKey", static_cast<DWORD>(status));
  }
}
