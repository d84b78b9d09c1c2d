/*
 * Reads one registry value into the caller's DWORD and traces each step to the console; error
 * codes are only printed, so the caller must preset a fallback.
 */
#include "SystemRadioState.h"

#include "Console.h"

DWORD ReadSystemRadioState(DWORD* pdwState) {
  HKEY hKey = nullptr;
  LSTATUS openResult =
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\RadioManagement\\SystemRadioState", 0,
                    KEY_QUERY_VALUE, &hKey);
  if (openResult != ERROR_SUCCESS) {
    ConsolePrintA("Error opening key.");
    ConsolePrintA("Key code :%d", static_cast<int>(openResult));
    // There is no key to query or close.
    ConsolePrintA("\n");
    ConsoleFlush();
    return *pdwState;
  }
  ConsolePrintA("Success opening key.");

  // Tells the query how much room there is, four bytes; a longer value fails with ERROR_MORE_DATA
  // instead of overrunning *pdwState.
  DWORD cbData = sizeof(*pdwState);
  LSTATUS queryResult = RegQueryValueExW(hKey, L"", nullptr, nullptr, reinterpret_cast<LPBYTE>(pdwState), &cbData);
  ConsolePrintA("\nget data: %d\n", static_cast<int>(*pdwState));
  ConsolePrintA("%s", queryResult == ERROR_SUCCESS ? "Success Reading to Registry." : "Error Reading to Registry.");
  ConsolePrintA("%d\n", static_cast<int>(queryResult));
  ConsoleFlush();

  // A failed close changes only the printed text, not the result.
  ConsolePrintA("%s", RegCloseKey(hKey) == ERROR_SUCCESS ? "Success closing key." : "Error closing key.");
  return *pdwState;
}
