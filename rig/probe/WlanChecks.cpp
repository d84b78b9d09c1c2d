/*
 * Calls the WLAN API as a client would and compares its answers with the adapter store behind it.
 * CheckWlanApi takes a snapshot of the counters, opens a client, lists the adapters, queries each
 * one's radio and lets CheckSet switch the last one over and back. It then frees and closes
 * everything and compares the counters with the snapshot. The queries and the set run only if list
 * and store agree, because both are read with the same index.
 */
#include "WlanChecks.h"

#include <windows.h>
#include <wlanapi.h>

#include "../common/WlanAdapterStore.h"

#include <vector>

namespace rig {
namespace {

std::wstring Number(unsigned long value) { return std::to_wstring(value); }

// GetModuleHandleW only finds a module that is already loaded, so asking does not load one. The
// path tells which copy the process got.
std::wstring LoadedWlanModule() {
  HMODULE module = GetModuleHandleW(L"wlanapi.dll");
  wchar_t path[MAX_PATH] = L"(not loaded)";
  if (module != nullptr) GetModuleFileNameW(module, path, MAX_PATH);
  return path;
}

// Turns the software radio of the last adapter's first PHY over and back,
// checking the store and the recorded calls after each set.
void CheckSet(ProbeReport &report, HANDLE client, const GUID &guid, size_t index) {
  std::vector<WlanSetCall> callsBefore;
  LoadSetCalls(callsBefore);
  std::vector<WlanAdapter> adapters;
  LoadAdapters(adapters);
  DWORD original = adapters[index].phys[0].software;
  // A state other than on, unknown included, flips to on.
  DWORD flipped = original == dot11_radio_state_on ? dot11_radio_state_off : dot11_radio_state_on;

  // The original state comes second, which puts the radio back: on, for example, gives off and
  // then on.
  for (DWORD state : {flipped, original}) {
    if (state != dot11_radio_state_on && state != dot11_radio_state_off)
      continue;  // an unknown original state cannot be set back
    WLAN_PHY_RADIO_STATE phy{0, static_cast<DOT11_RADIO_STATE>(state), dot11_radio_state_on};
    DWORD result = WlanSetInterface(client, &guid, wlan_intf_opcode_radio_state, sizeof(phy), &phy, nullptr);
    LoadAdapters(adapters);
    std::vector<WlanSetCall> calls;
    LoadSetCalls(calls);
    // The size is compared first, so calls.back() is reached only when there is a call. Exactly
    // one new entry is allowed per set.
    bool recorded = calls.size() == callsBefore.size() + 1 && IsEqualGUID(calls.back().guid, guid) &&
                    calls.back().software == state && calls.back().result == ERROR_SUCCESS;
    report.Expect(result == ERROR_SUCCESS && adapters[index].phys[0].software == state && recorded,
                  L"WlanSetInterface software " + Number(state),
                  L"result " + Number(result) + L", store " + Number(adapters[index].phys[0].software) + L", " +
                      Number(static_cast<unsigned long>(calls.size())) + L" calls recorded");
    // The next round expects one call more than this one saw.
    callsBefore = calls;
  }
}

}  // namespace

// The counters are read before the client is opened, so that the comparison at the end covers
// everything done in between.
void CheckWlanApi(ProbeReport &report, unsigned expectedAdapters) {
  report.Note(L"wlanapi.dll loaded from " + LoadedWlanModule());
  std::vector<WlanAdapter> adapters;
  LoadAdapters(adapters);
  WlanCounters countersBefore;
  LoadCounters(countersBefore);

  HANDLE client = nullptr;
  DWORD negotiated = 0;
  DWORD result = WlanOpenHandle(2, nullptr, &negotiated, &client);
  if (!report.Expect(result == ERROR_SUCCESS && negotiated == 2, L"WlanOpenHandle",
                     L"result " + Number(result) + L", version " + Number(negotiated)))
    return;

  PWLAN_INTERFACE_INFO_LIST list = nullptr;
  result = WlanEnumInterfaces(client, nullptr, &list);
  // The equal counts also keep adapters[i] in range in the loops below.
  bool listed = result == ERROR_SUCCESS && list != nullptr && list->dwNumberOfItems == expectedAdapters &&
                adapters.size() == expectedAdapters;
  // Compares position by position, so the same adapters in another order fail too; the first
  // mismatch ends the loop.
  for (DWORD i = 0; listed && i < list->dwNumberOfItems; ++i)
    listed = IsEqualGUID(list->InterfaceInfo[i].InterfaceGuid, adapters[i].guid);
  report.Expect(listed, L"WlanEnumInterfaces lists the rig's adapters",
                L"result " + Number(result) + L", " + Number(list != nullptr ? list->dwNumberOfItems : 0) +
                    L" interfaces, " + Number(static_cast<unsigned long>(adapters.size())) + L" in the store, " +
                    Number(expectedAdapters) + L" expected");

  for (DWORD i = 0; listed && i < list->dwNumberOfItems; ++i) {
    DWORD size = sizeof(WLAN_RADIO_STATE);
    PWLAN_RADIO_STATE state = nullptr;
    WLAN_OPCODE_VALUE_TYPE type = wlan_opcode_value_type_invalid;
    result = WlanQueryInterface(client, &list->InterfaceInfo[i].InterfaceGuid, wlan_intf_opcode_radio_state, nullptr,
                                &size, reinterpret_cast<PVOID *>(&state), &type);
    // The null test comes before the fields are read. Only the first PHY is compared.
    bool ok = result == ERROR_SUCCESS && state != nullptr && size == sizeof(WLAN_RADIO_STATE) &&
              state->PhyRadioState[0].dot11SoftwareRadioState == adapters[i].phys[0].software &&
              state->PhyRadioState[0].dot11HardwareRadioState == adapters[i].phys[0].hardware;
    report.Expect(ok, L"WlanQueryInterface radio state of adapter " + Number(i),
                  L"result " + Number(result) + L", size " + Number(size) +
                      (state != nullptr ? L", software " + Number(state->PhyRadioState[0].dot11SoftwareRadioState)
                                        : std::wstring()));
    // The API allocated this block, and the check above still reads it, so it is freed only now.
    if (state != nullptr) WlanFreeMemory(state);
  }
  // The test for more than zero keeps the count minus one from wrapping around when no adapters
  // are expected.
  if (listed && list->dwNumberOfItems > 0)
    CheckSet(report, client, list->InterfaceInfo[list->dwNumberOfItems - 1].InterfaceGuid, list->dwNumberOfItems - 1);

  // Freed only after CheckSet, which gets its GUID as a reference into this list.
  if (list != nullptr) WlanFreeMemory(list);
  result = WlanCloseHandle(client, nullptr);
  report.Expect(result == ERROR_SUCCESS, L"WlanCloseHandle", L"result " + Number(result));
  // Closes the same handle again on purpose; this must be refused.
  result = WlanCloseHandle(client, nullptr);
  report.Expect(result == ERROR_INVALID_HANDLE, L"closed handle is refused", L"result " + Number(result));

  WlanCounters countersAfter;
  LoadCounters(countersAfter);
  // Clients and memory blocks must be back at their starting counts. Faults must be exactly one
  // higher, for example 5 after 4, because of the second close above.
  report.Expect(countersAfter.clientsOpen == countersBefore.clientsOpen &&
                    countersAfter.memoryBlocks == countersBefore.memoryBlocks &&
                    countersAfter.faults == countersBefore.faults + 1,
                L"counters",
                L"clients " + Number(countersAfter.clientsOpen) + L", blocks " + Number(countersAfter.memoryBlocks) +
                    L", faults " + Number(countersAfter.faults));
}

}  // namespace rig
