// The WLAN radio controller: tests whether every WLAN interface answers radio-state
// queries, and applies on/off requests to the software radio of each interface's first
// PHY. Every call opens its own client and releases everything before it returns.
#include <cstddef>
#include <string>

#include "ServiceSource.h"
#include "SystemRadioState.h"
#include "WlanHolders.h"

namespace {

const DWORD WLAN_CLIENT_VERSION = 2;
// A radio-state answer must hold the PHY count and the whole record of the first PHY,
// which is read and sent back. The count itself is not looked at: the record has room for
// the first PHY whatever it says.
const DWORD RADIO_STATE_FIRST_PHY_SIZE = offsetof(WLAN_RADIO_STATE, PhyRadioState) + sizeof(WLAN_PHY_RADIO_STATE);

// The bound functions with a client opened through them; null with the error of the
// load, the bind or the open: a library that cannot be loaded or bound fails like the
// open itself.
const WlanFunctions* OpenWlanClient(CWlanLibrary& library, WlanClient& client, DWORD& dwError) {
  const WlanFunctions* pFunctions = library.Bind(dwError);
  if (pFunctions == nullptr) return nullptr;
  DWORD dwNegotiatedVersion = 0;
  HANDLE hClient = nullptr;
  dwError = pFunctions->pfnOpenHandle(WLAN_CLIENT_VERSION, nullptr, &dwNegotiatedVersion, &hClient);
  if (dwError != ERROR_SUCCESS) return nullptr;
  client = WlanClient(hClient, pFunctions);
  return pFunctions;
}

// An answer too short for the first PHY's record fails as the query does, with
// ERROR_INVALID_DATA; the block is freed with the holder all the same.
DWORD QueryRadioState(const WlanFunctions& wlan, const WlanClient& client, const GUID& interfaceGuid,
                      WlanMemory<WLAN_RADIO_STATE>& radioState) {
  DWORD dwDataSize = sizeof(WLAN_RADIO_STATE);
  WLAN_OPCODE_VALUE_TYPE opcodeValueType = wlan_opcode_value_type_invalid;
  PVOID pData = nullptr;
  DWORD dwResult = wlan.pfnQueryInterface(client.get(), &interfaceGuid, wlan_intf_opcode_radio_state, nullptr,
                                          &dwDataSize, &pData, &opcodeValueType);
  if (dwResult != ERROR_SUCCESS) return dwResult;
  radioState.reset(static_cast<WLAN_RADIO_STATE*>(pData));
  if (pData == nullptr || dwDataSize < RADIO_STATE_FIRST_PHY_SIZE) return ERROR_INVALID_DATA;
  return ERROR_SUCCESS;
}

}  // namespace

bool CServiceSource::TryQueryWlanState() {
  LogEvent(L"TryQueryWlanState", EVENTLOG_INFORMATION_TYPE);

  WlanClient client;
  DWORD dwResult = ERROR_SUCCESS;
  const WlanFunctions* pWlan = OpenWlanClient(m_wlanLibrary, client, dwResult);
  if (pWlan == nullptr) {
    LogError(L"WlanOpenHandle", dwResult);
    return false;
  }

  WlanMemory<WLAN_INTERFACE_INFO_LIST> interfaces(nullptr, pWlan);
  dwResult = pWlan->pfnEnumInterfaces(client.get(), nullptr, interfaces.put());
  if (dwResult != ERROR_SUCCESS) {
    LogError(L"WlanEnumInterfaces", dwResult);
    return false;
  }

  bool fCanQuery = interfaces.get()->dwNumberOfItems > 0;
  for (DWORD i = 0; fCanQuery && i < interfaces.get()->dwNumberOfItems; ++i) {
    WlanMemory<WLAN_RADIO_STATE> radioState(nullptr, pWlan);
    dwResult = QueryRadioState(*pWlan, client, interfaces.get()->InterfaceInfo[i].InterfaceGuid, radioState);
    if (dwResult != ERROR_SUCCESS) {
      LogError(L"WlanQueryInterface", dwResult);
      fCanQuery = false;
    }
  }
  return fCanQuery;
}

void CServiceSource::WaitUntilCanQuerryWlanState() {
  LogEvent(L"WaitUntilCanQuerryWlanState", EVENTLOG_INFORMATION_TYPE);
  // A stop ends the wait at once: the service must not outlive its STOPPED report by
  // seconds of attempts.
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (m_fStopRequested) return;
    if (TryQueryWlanState()) return;
    if (m_fStopRequested) return;
    Sleep(1000);
  }
}

void CServiceSource::ProcessHotkeyPressed(DWORD dwState) {
  LogEvent((L"ProcessHotkeyPressed, state: " + std::to_wstring(dwState)).c_str(), EVENTLOG_INFORMATION_TYPE);

  WlanClient client;
  DWORD dwResult = ERROR_SUCCESS;
  const WlanFunctions* pWlan = OpenWlanClient(m_wlanLibrary, client, dwResult);
  if (pWlan == nullptr) {
    LogError(L"WlanOpenHandle", dwResult);
    return;
  }

  WlanMemory<WLAN_INTERFACE_INFO_LIST> interfaces(nullptr, pWlan);
  dwResult = pWlan->pfnEnumInterfaces(client.get(), nullptr, interfaces.put());
  if (dwResult != ERROR_SUCCESS) {
    LogError(L"WlanEnumInterfaces", dwResult);
    return;
  }

  // Starts as off: a key or value that cannot be read leaves it so, and the request is
  // applied as it would be with airplane mode off.
  DWORD dwSystemRadioState = 0;
  if (ReadSystemRadioState(&dwSystemRadioState) == SYSTEM_RADIO_STATE_AIRPLANE_MODE) {
    LogEvent(L"ProcessHotkeyPressed Airplane mode on, do nothing", EVENTLOG_INFORMATION_TYPE);
    return;
  }

  const bool fTurnOn = dwState != 0;
  for (DWORD i = 0; i < interfaces.get()->dwNumberOfItems; ++i) {
    const GUID& interfaceGuid = interfaces.get()->InterfaceInfo[i].InterfaceGuid;
    WlanMemory<WLAN_RADIO_STATE> radioState(nullptr, pWlan);
    dwResult = QueryRadioState(*pWlan, client, interfaceGuid, radioState);
    if (dwResult != ERROR_SUCCESS) {
      LogError(L"WlanQueryInterface", dwResult);
      continue;
    }

    // Only the first PHY is switched; it goes back with its index and hardware state as
    // they were queried.
    WLAN_PHY_RADIO_STATE& phy = radioState.get()->PhyRadioState[0];
    const DOT11_RADIO_STATE from = fTurnOn ? dot11_radio_state_off : dot11_radio_state_on;
    if (phy.dot11SoftwareRadioState != from) continue;
    phy.dot11SoftwareRadioState = fTurnOn ? dot11_radio_state_on : dot11_radio_state_off;
    dwResult = pWlan->pfnSetInterface(client.get(), &interfaceGuid, wlan_intf_opcode_radio_state,
                                      sizeof(WLAN_PHY_RADIO_STATE), &phy, nullptr);
    if (dwResult != ERROR_SUCCESS) {
      LogError(fTurnOn ? L"Switch state WLAN to ON failed" : L"Switch state WLAN to OFF failed", dwResult);
    } else {
      LogEvent(fTurnOn ? L"Wlan state is ON" : L"Wlan state is OFF", EVENTLOG_INFORMATION_TYPE);
    }
  }
}
