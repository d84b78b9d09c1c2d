/*
 * Adds up the clock ticks spent in each kind of WLAN call over all rounds and turns the sums into
 * averages at the end. The functions come from BindWlan, and one client handle serves every round.
 * Inside the rounds a failure is only kept in result, which ends the loops, so that the list and
 * the client are released before Check throws.
 */
#include "WlanCallCost.h"

#include "ElapsedTime.h"
#include "ReferenceWlan.h"
#include "RigFailure.h"

namespace {

constexpr DWORD kClientVersion = 2;

void Check(DWORD result, const wchar_t *call) {
  if (result != ERROR_SUCCESS) rig::Fail(call, result);
}

}  // namespace

WlanCallCost MeasureWlanCalls(DWORD rounds) {
  // Rounds is also a divisor of the averages below.
  if (rounds == 0) rig::Fail(L"no rounds to time", ERROR_INVALID_PARAMETER);
  DWORD error = 0;
  const ReferenceWlanFunctions *wlan = BindWlan(error);
  if (wlan == nullptr) rig::Fail(L"binding wlanapi.dll", error);
  DWORD negotiated = 0;
  HANDLE client = nullptr;
  Check(wlan->openHandle(kClientVersion, nullptr, &negotiated, &client), L"WlanOpenHandle");

  LONGLONG enumerating = 0, querying = 0, setting = 0;
  DWORD adapters = 0, queries = 0;
  DWORD result = ERROR_SUCCESS;
  for (DWORD round = 0; round < rounds && result == ERROR_SUCCESS; ++round) {
    PWLAN_INTERFACE_INFO_LIST interfaces = nullptr;
    LONGLONG start = CounterNow();
    result = wlan->enumInterfaces(client, nullptr, &interfaces);
    enumerating += CounterNow() - start;
    if (result != ERROR_SUCCESS) break;
    adapters = interfaces->dwNumberOfItems;
    WLAN_PHY_RADIO_STATE first{};
    for (DWORD i = 0; i < adapters && result == ERROR_SUCCESS; ++i) {
      DWORD size = sizeof(WLAN_RADIO_STATE);
      PVOID data = nullptr;
      WLAN_OPCODE_VALUE_TYPE type = wlan_opcode_value_type_invalid;
      start = CounterNow();
      result = wlan->queryInterface(client, &interfaces->InterfaceInfo[i].InterfaceGuid, wlan_intf_opcode_radio_state,
                                    nullptr, &size, &data, &type);
      querying += CounterNow() - start;
      ++queries;
      if (result != ERROR_SUCCESS) break;
      // Copied out because the next line frees the answer; the set below sends this copy back with
      // its PHY index unchanged.
      if (i == 0) first = static_cast<PWLAN_RADIO_STATE>(data)->PhyRadioState[0];
      wlan->freeMemory(data);
    }
    if (result == ERROR_SUCCESS && adapters > 0) {
      // Any state other than on, unknown included, is turned to on.
      first.dot11SoftwareRadioState =
          first.dot11SoftwareRadioState == dot11_radio_state_on ? dot11_radio_state_off : dot11_radio_state_on;
      start = CounterNow();
      result = wlan->setInterface(client, &interfaces->InterfaceInfo[0].InterfaceGuid, wlan_intf_opcode_radio_state,
                                  sizeof(first), &first, nullptr);
      setting += CounterNow() - start;
    }
    wlan->freeMemory(interfaces);
  }
  wlan->closeHandle(client, nullptr);
  Check(result, L"a WLAN call of the timed rounds");
  // Past this test at least one query was made, so the division by queries is sound.
  if (adapters == 0) rig::Fail(L"the rig has no WLAN adapter", ERROR_NOT_FOUND);

  // With 100 rounds and 3 adapters, querying is divided by 300 and the other two sums by 100.
  const double microsecondsPerTick = 1e6 / static_cast<double>(CounterFrequency());
  return {adapters, static_cast<double>(enumerating) * microsecondsPerTick / rounds,
          static_cast<double>(querying) * microsecondsPerTick / queries,
          static_cast<double>(setting) * microsecondsPerTick / rounds};
}
