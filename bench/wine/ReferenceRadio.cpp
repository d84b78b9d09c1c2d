/*
 * Writes event log entries, reads the airplane-mode key and drives the radios through the function
 * table that BindWlan returns. ApplyRequest and TryQueryRadios both start with OpenInterfaces,
 * walk the interface list and then free the list and close the client. SetRadiosDirectly makes a
 * shorter pass of its own, without entries. No client, interface list or log handle outlives the
 * call that opened it, so one call does not depend on what another left behind.
 */
#include "ReferenceRadio.h"

#include "ReferenceWlan.h"
#include "SwitchValue.h"

#include <cstdio>
#include <cwchar>

namespace {

// Version 2 is the client version for Windows Vista and later. The negotiated version that comes
// back is not looked at.
constexpr DWORD kClientVersion = 2;
constexpr wchar_t kRadioStateKey[] = L"SYSTEM\\CurrentControlSet\\Control\\RadioManagement\\SystemRadioState";
// ApplyRequest compares for equality with this, so any other value in the key counts as airplane
// mode off.
constexpr DWORD kAirplaneModeOn = 1;

// One entry, with an event source registered and released for it.
void Report(const wchar_t *source, WORD type, const wchar_t *message) {
  HANDLE log = RegisterEventSourceW(nullptr, source);
  // Without a source handle the entry is dropped silently and the caller goes on, so a logging
  // failure does not stop a radio change.
  if (log == nullptr) return;
  const wchar_t *strings[2] = {source, message};
  // Category and event id are both 0, so the two strings alone carry the content, the source first
  // and the message second.
  ReportEventW(log, type, 0, 0, nullptr, 2, 0, strings, nullptr);
  DeregisterEventSource(log);
}

void WriteError(const wchar_t *source, const wchar_t *what, DWORD error) {
  wchar_t message[260];
  // The code is padded to eight hex digits: error 1062 from WlanOpenHandle gives "WlanOpenHandle
  // failed w/err 0x00000426".
  swprintf(message, 260, L"%ls failed w/err 0x%08lx", what, static_cast<unsigned long>(error));
  Report(source, EVENTLOG_ERROR_TYPE, message);
}

// The default value of the airplane-mode key, with the texts the design prints on the way;
// `state` keeps its value when the key or value cannot be read.
DWORD ReadAirplaneMode(DWORD &state) {
  HKEY key = nullptr;
  LSTATUS opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRadioStateKey, 0, KEY_QUERY_VALUE, &key);
  if (opened != ERROR_SUCCESS) {
    printf("%s", "Error opening key.");
    printf("Key code :%d", static_cast<int>(opened));
    fflush(stdout);
    return state;
  }
  printf("%s", "Success opening key.");
  // Goes in as the room in `state`, four bytes, so a longer value makes the query fail instead of
  // writing past it.
  DWORD size = sizeof(state);
  LSTATUS queried = RegQueryValueExW(key, L"", nullptr, nullptr, reinterpret_cast<BYTE *>(&state), &size);
  // Printed whether or not the query succeeded; the text after it tells which.
  printf("\nget data: %d\n", static_cast<int>(state));
  printf("%s", queried == ERROR_SUCCESS ? "Success Reading to Registry." : "Error Reading to Registry.");
  printf("%d\n", static_cast<int>(queried));
  fflush(stdout);
  printf("%s", RegCloseKey(key) == ERROR_SUCCESS ? "Success closing key." : "Error closing key.");
  return state;
}

// Asks one interface for its radio state. The WLAN library allocates the answer, so on success the
// caller owns `radio` and must give it to freeMemory. On failure `radio` is null, there is nothing
// to free, and the code is returned for the caller to log.
DWORD QueryRadio(const ReferenceWlanFunctions &wlan, HANDLE client, const GUID &guid, PWLAN_RADIO_STATE &radio) {
  DWORD size = sizeof(WLAN_RADIO_STATE);
  WLAN_OPCODE_VALUE_TYPE type = wlan_opcode_value_type_invalid;
  PVOID data = nullptr;
  DWORD result = wlan.queryInterface(client, &guid, wlan_intf_opcode_radio_state, nullptr, &size, &data, &type);
  radio = result == ERROR_SUCCESS ? static_cast<PWLAN_RADIO_STATE>(data) : nullptr;
  return result;
}

// The start of every WLAN request: the functions bound, a client opened and its interface
// list taken, each failure with its error entry; on failure nothing is left open.
bool OpenInterfaces(const wchar_t *source, const ReferenceWlanFunctions *&wlan, HANDLE &client,
                    PWLAN_INTERFACE_INFO_LIST &interfaces) {
  DWORD result = 0;
  // BindWlan writes `result` only when it returns null. The check below can therefore cover a
  // failed bind and a refused open together, and both are logged under WlanOpenHandle.
  wlan = BindWlan(result);
  DWORD negotiated = 0;
  client = nullptr;
  if (wlan != nullptr) result = wlan->openHandle(kClientVersion, nullptr, &negotiated, &client);
  if (wlan == nullptr || result != ERROR_SUCCESS) {
    WriteError(source, L"WlanOpenHandle", result);
    return false;
  }
  interfaces = nullptr;
  result = wlan->enumInterfaces(client, nullptr, &interfaces);
  if (result != ERROR_SUCCESS) {
    WriteError(source, L"WlanEnumInterfaces", result);
    // The client is already open at this point and callers release nothing after a false return,
    // so it has to be closed here.
    wlan->closeHandle(client, nullptr);
    return false;
  }
  return true;
}

}  // namespace

// The result serves as a flag further on: ApplyRequest and SetRadiosDirectly take 0 as off and any
// other value as on.
DWORD RequestForSwitchValue(DWORD value) { return WifiStateForSwitchValue(value); }

void WriteEntry(const wchar_t *source, const wchar_t *message) { Report(source, EVENTLOG_INFORMATION_TYPE, message); }

void WriteUpdateEntry(const wchar_t *source, DWORD value, DWORD request) {
  wchar_t message[128];
  // The fixed text is 63 characters and each number at most ten digits, so the longest message is
  // 83 characters and fits with its terminator.
  swprintf(message, 128, L"DoUpdateWifiState, validStatus: TRUE, wifiStatus: %lu, wifiState: %lu",
           static_cast<unsigned long>(value), static_cast<unsigned long>(request));
  WriteEntry(source, message);
}

void SetRadiosDirectly(DWORD request) {
  DWORD error = 0;
  const ReferenceWlanFunctions *wlan = BindWlan(error);
  DWORD negotiated = 0;
  HANDLE client = nullptr;
  // A failed bind or open ends the call without a trace; there is no client to close in either
  // case.
  if (wlan == nullptr || wlan->openHandle(kClientVersion, nullptr, &negotiated, &client) != ERROR_SUCCESS) return;
  PWLAN_INTERFACE_INFO_LIST interfaces = nullptr;
  if (wlan->enumInterfaces(client, nullptr, &interfaces) == ERROR_SUCCESS) {
    for (DWORD i = 0; i < interfaces->dwNumberOfItems; ++i) {
      WLAN_PHY_RADIO_STATE phy{};
      phy.dwPhyIndex = 0;
      phy.dot11SoftwareRadioState = request != 0 ? dot11_radio_state_on : dot11_radio_state_off;
      // A set through the WLAN API changes the software state, not the hardware one; this field
      // only completes the record.
      phy.dot11HardwareRadioState = dot11_radio_state_on;
      // The result is ignored, so an interface that refuses the change does not keep the later
      // ones from being set.
      wlan->setInterface(client, &interfaces->InterfaceInfo[i].InterfaceGuid, wlan_intf_opcode_radio_state, sizeof(phy),
                         &phy, nullptr);
    }
    wlan->freeMemory(interfaces);
  }
  wlan->closeHandle(client, nullptr);
}

void ApplyRequest(const wchar_t *source, DWORD request) {
  wchar_t message[64];
  swprintf(message, 64, L"ProcessHotkeyPressed, state: %lu", static_cast<unsigned long>(request));
  WriteEntry(source, message);

  const ReferenceWlanFunctions *wlan = nullptr;
  HANDLE client = nullptr;
  PWLAN_INTERFACE_INFO_LIST interfaces = nullptr;
  if (!OpenInterfaces(source, wlan, client, interfaces)) return;
  // ReadAirplaneMode hands this 0 back when the key cannot be opened, and the request then goes
  // ahead as with airplane mode off.
  DWORD airplane = 0;
  if (ReadAirplaneMode(airplane) == kAirplaneModeOn) {
    WriteEntry(source, L"ProcessHotkeyPressed Airplane mode on, do nothing");
  } else {
    const bool on = request != 0;
    for (DWORD i = 0; i < interfaces->dwNumberOfItems; ++i) {
      const GUID &guid = interfaces->InterfaceInfo[i].InterfaceGuid;
      PWLAN_RADIO_STATE radio = nullptr;
      DWORD result = QueryRadio(*wlan, client, guid, radio);
      if (result != ERROR_SUCCESS) {
        WriteError(source, L"WlanQueryInterface", result);
        // Skipping freeMemory is right here because QueryRadio left `radio` null. The remaining
        // interfaces are still tried.
        continue;
      }
      // A reference into the library's buffer, so it must not be used after freeMemory below. The
      // same record is changed and sent back, which keeps the PHY index and hardware state that
      // the query returned.
      WLAN_PHY_RADIO_STATE &phy = radio->PhyRadioState[0];
      // Acts only on the exact opposite state. With request 1, a radio that is off is set to on
      // and logged; one that is already on, or whose state is unknown, is left alone without an
      // entry.
      if (phy.dot11SoftwareRadioState == (on ? dot11_radio_state_off : dot11_radio_state_on)) {
        phy.dot11SoftwareRadioState = on ? dot11_radio_state_on : dot11_radio_state_off;
        result = wlan->setInterface(client, &guid, wlan_intf_opcode_radio_state, sizeof(phy), &phy, nullptr);
        if (result != ERROR_SUCCESS)
          WriteError(source, on ? L"Switch state WLAN to ON failed" : L"Switch state WLAN to OFF failed", result);
        else
          WriteEntry(source, on ? L"Wlan state is ON" : L"Wlan state is OFF");
      }
      wlan->freeMemory(radio);
    }
  }
  // Reached with airplane mode on as well, since the list and the client were opened before that
  // check.
  wlan->freeMemory(interfaces);
  wlan->closeHandle(client, nullptr);
}

bool TryQueryRadios(const wchar_t *source) {
  WriteEntry(source, L"TryQueryWlanState");
  const ReferenceWlanFunctions *wlan = nullptr;
  HANDLE client = nullptr;
  PWLAN_INTERFACE_INFO_LIST interfaces = nullptr;
  if (!OpenInterfaces(source, wlan, client, interfaces)) return false;
  // An empty list counts as no answer, so a caller that polls tries again until an interface has
  // appeared.
  bool answered = interfaces->dwNumberOfItems > 0;
  // `answered` is part of the condition, so the first failed query ends the loop, and the releases
  // below still run.
  for (DWORD i = 0; answered && i < interfaces->dwNumberOfItems; ++i) {
    PWLAN_RADIO_STATE radio = nullptr;
    DWORD result = QueryRadio(*wlan, client, interfaces->InterfaceInfo[i].InterfaceGuid, radio);
    if (result != ERROR_SUCCESS) {
      WriteError(source, L"WlanQueryInterface", result);
      answered = false;
    } else {
      wlan->freeMemory(radio);
    }
  }
  wlan->freeMemory(interfaces);
  wlan->closeHandle(client, nullptr);
  return answered;
}
