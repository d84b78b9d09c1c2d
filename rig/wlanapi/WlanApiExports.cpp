// The Native Wifi calls of the stand-in wlanapi.dll. Adapters and their radio
// states come from the rig's store in the registry (WlanAdapterStore.h), read whole
// with one registry read per call, so that a call costs the same however many
// adapters there are; every radio-state set is recorded there with its result. Only
// the radio-state opcode is served: it is all that this system's service uses.
#include <windows.h>
#include <wlanapi.h>

#include "../common/TimingStamps.h"
#include "../common/WlanAdapterStore.h"
#include "WlanClients.h"
#include "WlanMemory.h"

#include <cstring>
#include <new>

namespace {

// The lower of this and the client's version is negotiated: a client asking for 1 gets 1, one
// asking for 3 gets 2.
constexpr DWORD kHighestClientVersion = 2;

// Counts an invalid handle or block so that rigctl can show it.
void RecordFault() {
  // Counting is done as far as possible: without the lock the fault goes uncounted, and the
  // caller's result stays the same. The lock is taken here, so callers do this before they take
  // their own.
  rig::WlanStoreLock lock;
  if (lock.Status() == ERROR_SUCCESS) rig::AdjustCounter(rig::kFaultsCounter, 1);
}

// Used by the calls that need an open client. A handle that is not open is both counted as a fault
// and reported to the program.
DWORD CheckClient(HANDLE client) {
  if (rig::IsWlanClientOpen(client)) return ERROR_SUCCESS;
  RecordFault();
  return ERROR_INVALID_HANDLE;
}

// The checks that come before a query or set: an open client, the one opcode served.
DWORD CheckRadioStateCall(HANDLE client, WLAN_INTF_OPCODE opCode) {
  // The handle is checked first, so a bad handle with an unknown opcode gives
  // ERROR_INVALID_HANDLE. An opcode that is not served is not counted as a fault.
  DWORD status = CheckClient(client);
  if (status == ERROR_SUCCESS && opCode != wlan_intf_opcode_radio_state) status = ERROR_NOT_SUPPORTED;
  return status;
}

// Every block handed to a program comes from here, so that WlanFreeMemory can take it back and
// lower the same counter. A failed allocation is not counted, and a block is returned even when
// the counter could not be raised.
void *AllocateCounted(DWORD size) {
  void *block = rig::AllocateWlanMemory(size);
  if (block != nullptr) {
    rig::WlanStoreLock lock;
    if (lock.Status() == ERROR_SUCCESS) rig::AdjustCounter(rig::kMemoryBlocksCounter, 1);
  }
  return block;
}

// The result points into the vector passed in, so it is valid only while that vector lives and is
// not resized. Null means no adapter has the GUID.
const rig::WlanAdapter *FindAdapter(const std::vector<rig::WlanAdapter> &adapters, const GUID &guid) {
  for (const auto &adapter : adapters) {
    if (IsEqualGUID(adapter.guid, guid)) return &adapter;
  }
  return nullptr;
}

// Sets *list only on success. The list then belongs to the program, which releases it with
// WlanFreeMemory.
DWORD EnumInterfaces(PWLAN_INTERFACE_INFO_LIST *list) {
  std::vector<rig::WlanAdapter> adapters;
  DWORD status = rig::LoadAdapters(adapters);
  if (status != ERROR_SUCCESS) return status;
  // The structure declares one array element, so the size is counted from where the array begins:
  // 8 bytes of header plus 532 for each adapter, which is 1072 for two and just 8 for none.
  DWORD size = static_cast<DWORD>(offsetof(WLAN_INTERFACE_INFO_LIST, InterfaceInfo) +
                                  adapters.size() * sizeof(WLAN_INTERFACE_INFO));
  auto *result = static_cast<PWLAN_INTERFACE_INFO_LIST>(AllocateCounted(size));
  if (result == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  result->dwNumberOfItems = static_cast<DWORD>(adapters.size());
  result->dwIndex = 0;
  for (size_t i = 0; i < adapters.size(); ++i) {
    WLAN_INTERFACE_INFO &info = result->InterfaceInfo[i];
    info.InterfaceGuid = adapters[i].guid;
    wcsncpy(info.strInterfaceDescription, adapters[i].description.c_str(), WLAN_MAX_NAME_LENGTH - 1);
    info.isState = static_cast<WLAN_INTERFACE_STATE>(adapters[i].interfaceState);
  }
  *list = result;
  return ERROR_SUCCESS;
}

// Every check comes before the allocation, so a failing query leaves no block for the program to
// free and does not touch the output parameters.
DWORD QueryRadioState(const GUID &guid, PDWORD dataSize, PVOID *data, PWLAN_OPCODE_VALUE_TYPE valueType) {
  std::vector<rig::WlanAdapter> adapters;
  DWORD status = rig::LoadAdapters(adapters);
  if (status != ERROR_SUCCESS) return status;
  const rig::WlanAdapter *adapter = FindAdapter(adapters, guid);
  if (adapter == nullptr) return ERROR_NOT_FOUND;
  // An error set with --query-error makes queries of this adapter fail with that code, while its
  // stored radio states stay as they are.
  if (adapter->queryError != ERROR_SUCCESS) return adapter->queryError;
  // WLAN_RADIO_STATE has a fixed array of PHY entries, so the full structure is allocated and
  // returned whatever the count. dwNumberOfPhys tells how many entries are filled.
  auto *state = static_cast<PWLAN_RADIO_STATE>(AllocateCounted(sizeof(WLAN_RADIO_STATE)));
  if (state == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  state->dwNumberOfPhys = static_cast<DWORD>(adapter->phys.size());
  for (size_t i = 0; i < adapter->phys.size(); ++i) {
    state->PhyRadioState[i].dwPhyIndex = static_cast<DWORD>(i);
    state->PhyRadioState[i].dot11SoftwareRadioState = static_cast<DOT11_RADIO_STATE>(adapter->phys[i].software);
    state->PhyRadioState[i].dot11HardwareRadioState = static_cast<DOT11_RADIO_STATE>(adapter->phys[i].hardware);
  }
  *dataSize = sizeof(WLAN_RADIO_STATE);
  *data = state;
  // The value type is optional for the program, unlike the size and the data.
  if (valueType != nullptr) *valueType = wlan_opcode_value_type_set_by_user;
  return ERROR_SUCCESS;
}

// Applies a radio-state set to the store; the caller records the call.
DWORD SetRadioState(const GUID &guid, const WLAN_PHY_RADIO_STATE &request) {
  std::vector<rig::WlanAdapter> adapters;
  DWORD status = rig::LoadAdapters(adapters);
  if (status != ERROR_SUCCESS) return status;
  for (size_t index = 0; index < adapters.size(); ++index) {
    rig::WlanAdapter &adapter = adapters[index];
    if (!IsEqualGUID(adapter.guid, guid)) continue;
    if (adapter.setError != ERROR_SUCCESS) return adapter.setError;
    if (request.dwPhyIndex >= adapter.phys.size()) return ERROR_INVALID_PARAMETER;
    if (request.dot11SoftwareRadioState != dot11_radio_state_on &&
        request.dot11SoftwareRadioState != dot11_radio_state_off)
      return ERROR_INVALID_PARAMETER;
    // Only the software switch can be set; the hardware state is the hardware's.
    adapter.phys[request.dwPhyIndex].software = request.dot11SoftwareRadioState;
    return rig::StoreAdapters(adapters);
  }
  return ERROR_NOT_FOUND;
}

}  // namespace

extern "C" {

PVOID WINAPI WlanAllocateMemory(DWORD dwMemorySize) {
  void *block = nullptr;
  try {
    // An exception must not leave a function with C linkage that programs call, so running out of
    // memory becomes null. There is no status to return, hence SetLastError below.
    block = AllocateCounted(dwMemorySize);
  } catch (const std::bad_alloc &) {
    block = nullptr;
  }
  if (block == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return block;
}

VOID WINAPI WlanFreeMemory(PVOID pMemory) {
  try {
    // The block counter drops only when FreeWlanMemory accepts the pointer. Anything else counts
    // as a fault, and as the function returns nothing, that counter is the only trace of it.
    if (rig::FreeWlanMemory(pMemory)) {
      rig::WlanStoreLock lock;
      if (lock.Status() == ERROR_SUCCESS) rig::AdjustCounter(rig::kMemoryBlocksCounter, -1);
    } else {
      RecordFault();
    }
  } catch (const std::bad_alloc &) {
    // The block is freed; only the counter could not be kept.
  }
}

DWORD WINAPI WlanOpenHandle(DWORD dwClientVersion, PVOID pReserved, PDWORD pdwNegotiatedVersion,
                            PHANDLE phClientHandle) {
  // Taken before the argument checks, so refused calls are stamped too.
  rig::TakeStamp(rig::StampKind::WlanOpenHandle);
  if (pReserved != nullptr || pdwNegotiatedVersion == nullptr || phClientHandle == nullptr || dwClientVersion == 0)
    return ERROR_INVALID_PARAMETER;
  try {
    *phClientHandle = rig::OpenWlanClient();
    *pdwNegotiatedVersion = dwClientVersion < kHighestClientVersion ? dwClientVersion : kHighestClientVersion;
    rig::WlanStoreLock lock;
    // The client is open by now, and a counter that cannot be raised does not make the call fail.
    if (lock.Status() == ERROR_SUCCESS) rig::AdjustCounter(rig::kClientsOpenCounter, 1);
    return ERROR_SUCCESS;
  } catch (const std::bad_alloc &) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

DWORD WINAPI WlanCloseHandle(HANDLE hClientHandle, PVOID pReserved) {
  // Refused before the handle is touched, so the client stays open and can still be closed
  // properly.
  if (pReserved != nullptr) return ERROR_INVALID_PARAMETER;
  try {
    // Closing comes first and its result decides the counter: an open client lowers it by one,
    // while a handle that is not open adds a fault and leaves it alone.
    if (!rig::CloseWlanClient(hClientHandle)) {
      RecordFault();
      return ERROR_INVALID_HANDLE;
    }
    rig::WlanStoreLock lock;
    if (lock.Status() == ERROR_SUCCESS) rig::AdjustCounter(rig::kClientsOpenCounter, -1);
    return ERROR_SUCCESS;
  } catch (const std::bad_alloc &) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

DWORD WINAPI WlanEnumInterfaces(HANDLE hClientHandle, PVOID pReserved, PWLAN_INTERFACE_INFO_LIST *ppInterfaceList) {
  // Wrong arguments are refused before the handle is looked at, so they add no fault even when the
  // handle is bad as well.
  if (pReserved != nullptr || ppInterfaceList == nullptr) return ERROR_INVALID_PARAMETER;
  try {
    DWORD status = CheckClient(hClientHandle);
    if (status != ERROR_SUCCESS) return status;
    return EnumInterfaces(ppInterfaceList);
  } catch (const std::bad_alloc &) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

DWORD WINAPI WlanQueryInterface(HANDLE hClientHandle, const GUID *pInterfaceGuid, WLAN_INTF_OPCODE OpCode,
                                PVOID pReserved, PDWORD pdwDataSize, PVOID *ppData,
                                PWLAN_OPCODE_VALUE_TYPE pWlanOpcodeValueType) {
  // pWlanOpcodeValueType is not checked, because QueryRadioState accepts null for it.
  if (pInterfaceGuid == nullptr || pReserved != nullptr || pdwDataSize == nullptr || ppData == nullptr)
    return ERROR_INVALID_PARAMETER;
  try {
    DWORD status = CheckRadioStateCall(hClientHandle, OpCode);
    if (status != ERROR_SUCCESS) return status;
    return QueryRadioState(*pInterfaceGuid, pdwDataSize, ppData, pWlanOpcodeValueType);
  } catch (const std::bad_alloc &) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

DWORD WINAPI WlanSetInterface(HANDLE hClientHandle, const GUID *pInterfaceGuid, WLAN_INTF_OPCODE OpCode,
                              DWORD dwDataSize, const PVOID pData, PVOID pReserved) {
  rig::TakeStamp(rig::StampKind::WlanSetInterface);
  if (pInterfaceGuid == nullptr || pData == nullptr || pReserved != nullptr) return ERROR_INVALID_PARAMETER;
  try {
    DWORD status = CheckRadioStateCall(hClientHandle, OpCode);
    if (status != ERROR_SUCCESS) return status;
    // A larger buffer is accepted, but only the first 12 bytes are read: the PHY index and the two
    // states.
    if (dwDataSize < sizeof(WLAN_PHY_RADIO_STATE)) return ERROR_INVALID_PARAMETER;
    WLAN_PHY_RADIO_STATE request;
    // Copied, so pData needs no particular alignment, and the request that is applied is also the
    // one recorded.
    std::memcpy(&request, pData, sizeof(request));

    // One lock covers the change and its record, so the recorded order is the order in which the
    // changes were made. Here a failed lock fails the call, unlike with the counters, because the
    // change itself depends on it.
    rig::WlanStoreLock lock;
    if (lock.Status() != ERROR_SUCCESS) return lock.Status();
    status = SetRadioState(*pInterfaceGuid, request);
    // Recorded whether or not the set succeeded, with the status the program gets. Calls turned
    // away earlier, for a bad handle, opcode or size, do not reach this point and leave no record.
    rig::WlanSetCall call{*pInterfaceGuid, request.dwPhyIndex, static_cast<DWORD>(request.dot11SoftwareRadioState),
                          static_cast<DWORD>(request.dot11HardwareRadioState), status};
    rig::AppendSetCall(call);
    return status;
  } catch (const std::bad_alloc &) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

}  // extern "C"
