// Native Wifi: client handles and returned memory blocks are counted; radio states live
// per interface and PHY; a set of the radio state changes the software state of the PHY
// that the record names, as the WLAN service does.
#include <wlanapi.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "internal.h"
#include "winsim/control_wlan.h"

namespace {

struct Interface {
  GUID guid;
  std::vector<winsim::wlan::Phy> phys;
  // The number of bytes that WlanQueryInterface reports and copies into its block;
  // SetRadioStateAnswerSize changes it to imitate a short or long answer.
  DWORD answerSize = sizeof(WLAN_RADIO_STATE);
};

struct Wlan {
  std::mutex lock;
  std::vector<Interface> interfaces;
  std::set<uintptr_t> clients;
  // Blocks handed out and not yet freed, which is how WlanFreeMemory recognises a pointer that is
  // not its own.
  std::set<void*> blocks;
  std::vector<winsim::wlan::SetCall> setCalls;
  std::vector<DWORD> versions;
  std::function<void()> setHook;
  uintptr_t nextClient = 0xC000;
  uint32_t nextGuid = 1;
};

Wlan& TheWlan() {
  static Wlan w;
  return w;
}

// Frees the blocks that callers never returned. `nextClient` keeps rising, so an old handle does
// not match a client opened later, whereas `nextGuid` restarts and the GUIDs repeat after each
// reset.
void ResetWlan() {
  Wlan& w = TheWlan();
  std::lock_guard<std::mutex> guard(w.lock);
  for (void* block : w.blocks) std::free(block);
  w.interfaces.clear();
  w.clients.clear();
  w.blocks.clear();
  w.setCalls.clear();
  w.versions.clear();
  w.setHook = nullptr;
  w.nextGuid = 1;
}

}  // namespace
WINSIM_ON_RESET(ResetWlan);

namespace {

// Needs the lock.
void* AllocateBlock(Wlan& w, size_t size) {
  // Zeroed memory, so fields that the callers do not fill read as zero.
  void* block = std::calloc(1, size);
  w.blocks.insert(block);
  winsim::detail::Acquire(winsim::resource::kWlanMemory);
  return block;
}

// Needs the lock. Besides answering, it records a fault for a handle that is not open; the caller
// still has to return ERROR_INVALID_HANDLE.
bool ValidClient(Wlan& w, HANDLE client) {
  if (w.clients.count(reinterpret_cast<uintptr_t>(client))) return true;
  winsim::detail::RecordFault("WLAN call on a client handle that is not open");
  return false;
}

// Needs the lock for as long as the result is used: AddInterface may move the vector's contents. A
// null GUID finds nothing.
Interface* FindInterface(Wlan& w, const GUID* guid) {
  for (Interface& i : w.interfaces) {
    if (guid && i.guid == *guid) return &i;
  }
  return nullptr;
}

}  // namespace

namespace winsim::wlan {

GUID AddInterface(const std::vector<Phy>& phys) {
  Wlan& w = TheWlan();
  std::lock_guard<std::mutex> guard(w.lock);
  // Only the first field differs between interfaces: 0x1f0e0001 for the first after a reset, then
  // 0x1f0e0002.
  GUID guid{0x1f0e0000u + w.nextGuid++, 0x1234, 0x5678, {0x9a, 0xbc, 0xde, 0xf0, 0x12, 0x34, 0x56, 0x78}};
  w.interfaces.push_back(Interface{guid, phys, sizeof(WLAN_RADIO_STATE)});
  return guid;
}

// An unknown GUID gives an empty list, the same as an interface without PHYs.
std::vector<Phy> InterfacePhys(const GUID& interfaceGuid) {
  Wlan& w = TheWlan();
  std::lock_guard<std::mutex> guard(w.lock);
  Interface* i = FindInterface(w, &interfaceGuid);
  return i ? i->phys : std::vector<Phy>{};
}

void SetRadioStateAnswerSize(const GUID& interfaceGuid, DWORD bytes) {
  Wlan& w = TheWlan();
  std::lock_guard<std::mutex> guard(w.lock);
  // An unknown GUID is ignored without a fault.
  if (Interface* i = FindInterface(w, &interfaceGuid)) i->answerSize = bytes;
}

std::vector<SetCall> SetCalls() {
  std::lock_guard<std::mutex> guard(TheWlan().lock);
  return TheWlan().setCalls;
}

// Replaces any earlier hook; an empty function removes it.
void OnSetInterface(std::function<void()> hook) {
  std::lock_guard<std::mutex> guard(TheWlan().lock);
  TheWlan().setHook = std::move(hook);
}

std::vector<DWORD> RequestedClientVersions() {
  std::lock_guard<std::mutex> guard(TheWlan().lock);
  return TheWlan().versions;
}

}  // namespace winsim::wlan

using namespace winsim::detail;

extern "C" {

DWORD WINAPI WlanOpenHandle(DWORD dwClientVersion, PVOID, PDWORD pdwNegotiatedVersion, PHANDLE phClientHandle) {
  Wlan& w = TheWlan();
  {
    std::lock_guard<std::mutex> guard(w.lock);
    // Recorded ahead of Enter and the pointer checks, so a refused open shows its version too. The
    // negotiated version is 2 whatever was requested.
    w.versions.push_back(dwClientVersion);
  }
  if (auto e = Enter("WlanOpenHandle")) return *e;
  if (phClientHandle == nullptr || pdwNegotiatedVersion == nullptr) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> guard(w.lock);
  // Client handles are plain numbers going up by 4 from 0xC000, never dereferenced, only looked up
  // in `clients`.
  uintptr_t value = w.nextClient;
  w.nextClient += 4;
  w.clients.insert(value);
  Acquire(winsim::resource::kWlanClient);
  *pdwNegotiatedVersion = 2;
  *phClientHandle = reinterpret_cast<HANDLE>(value);
  return ERROR_SUCCESS;
}

DWORD WINAPI WlanCloseHandle(HANDLE hClientHandle, PVOID) {
  Wlan& w = TheWlan();
  {
    std::lock_guard<std::mutex> guard(w.lock);
    // The handle is removed before Enter is asked, so a planned failure still closes it. An
    // unknown handle returns before Release and leaves the count alone.
    if (w.clients.erase(reinterpret_cast<uintptr_t>(hClientHandle)) == 0) {
      RecordFault("WlanCloseHandle on a client handle that is not open");
      return ERROR_INVALID_HANDLE;
    }
  }
  Release(winsim::resource::kWlanClient);
  if (auto e = Enter("WlanCloseHandle")) return *e;
  return ERROR_SUCCESS;
}

DWORD WINAPI WlanEnumInterfaces(HANDLE hClientHandle, PVOID, PWLAN_INTERFACE_INFO_LIST* ppInterfaceList) {
  if (auto e = Enter("WlanEnumInterfaces")) return *e;
  Wlan& w = TheWlan();
  std::lock_guard<std::mutex> guard(w.lock);
  if (!ValidClient(w, hClientHandle)) return ERROR_INVALID_HANDLE;
  size_t count = w.interfaces.size();
  // The structure already declares one record, so the size is counted from the offset of the
  // array. Three interfaces take the header plus three records; none still takes room for one,
  // which covers the whole declared structure.
  size_t size = offsetof(WLAN_INTERFACE_INFO_LIST, InterfaceInfo) + (count ? count : 1) * sizeof(WLAN_INTERFACE_INFO);
  // The list stays counted as WLAN memory until the caller passes it to WlanFreeMemory.
  auto* list = static_cast<WLAN_INTERFACE_INFO_LIST*>(AllocateBlock(w, size));
  list->dwNumberOfItems = static_cast<DWORD>(count);
  list->dwIndex = 0;
  for (size_t i = 0; i < count; ++i) {
    list->InterfaceInfo[i].InterfaceGuid = w.interfaces[i].guid;
    std::swprintf(list->InterfaceInfo[i].strInterfaceDescription, WLAN_MAX_NAME_LENGTH, L"Simulated WLAN adapter %zu",
                  i + 1);
    list->InterfaceInfo[i].isState = wlan_interface_state_disconnected;
  }
  *ppInterfaceList = list;
  return ERROR_SUCCESS;
}

DWORD WINAPI WlanQueryInterface(HANDLE hClientHandle, const GUID* pInterfaceGuid, WLAN_INTF_OPCODE OpCode, PVOID,
                                PDWORD pdwDataSize, PVOID* ppData, PWLAN_OPCODE_VALUE_TYPE pWlanOpcodeValueType) {
  if (auto e = Enter("WlanQueryInterface")) return *e;
  Wlan& w = TheWlan();
  std::lock_guard<std::mutex> guard(w.lock);
  if (!ValidClient(w, hClientHandle)) return ERROR_INVALID_HANDLE;
  if (OpCode != wlan_intf_opcode_radio_state) return ERROR_NOT_SUPPORTED;
  Interface* found = FindInterface(w, pInterfaceGuid);
  if (!found) return ERROR_NOT_FOUND;
  // PHY slots beyond those of the interface stay zero.
  WLAN_RADIO_STATE state{};
  state.dwNumberOfPhys = static_cast<DWORD>(found->phys.size());
  // The second bound keeps the writes inside the fixed PhyRadioState array.
  for (size_t p = 0; p < found->phys.size() && p < WLAN_MAX_PHY_INDEX; ++p) {
    state.PhyRadioState[p] =
        WLAN_PHY_RADIO_STATE{static_cast<DWORD>(p), found->phys[p].software, found->phys[p].hardware};
  }
  // Exactly the answer's size, so that a read past its end is one past the block.
  DWORD size = found->answerSize;
  // An answer size of 0 still gets a one-byte block, so the caller has a real address to free,
  // while *pdwDataSize reports 0.
  void* block = AllocateBlock(w, size > 0 ? size : 1);
  // Copies the smaller of the two sizes: a short answer is cut off, and the tail of a long one
  // stays zero from AllocateBlock.
  std::memcpy(block, &state, size < sizeof(state) ? size : sizeof(state));
  if (pdwDataSize) *pdwDataSize = size;
  if (pWlanOpcodeValueType) *pWlanOpcodeValueType = wlan_opcode_value_type_set_by_user;
  *ppData = block;
  return ERROR_SUCCESS;
}

DWORD WINAPI WlanSetInterface(HANDLE hClientHandle, const GUID* pInterfaceGuid, WLAN_INTF_OPCODE OpCode,
                              DWORD dwDataSize, const PVOID pData, PVOID) {
  Wlan& w = TheWlan();
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> guard(w.lock);
    // The hook is copied under the lock and run without it, since a hook that calls back into
    // these functions would otherwise block on the same mutex. It runs before the call is recorded
    // or checked, so what it changes affects this very call.
    hook = w.setHook;
  }
  if (hook) hook();
  {
    std::lock_guard<std::mutex> guard(w.lock);
    // Every call is recorded, including those refused below; a null GUID is stored as all zero.
    winsim::wlan::SetCall call{pInterfaceGuid ? *pInterfaceGuid : GUID{}, OpCode, dwDataSize, {}};
    if (pData) {
      const auto* bytes = static_cast<const BYTE*>(pData);
      call.data.assign(bytes, bytes + dwDataSize);
    }
    w.setCalls.push_back(std::move(call));
  }
  if (auto e = Enter("WlanSetInterface")) return *e;
  std::lock_guard<std::mutex> guard(w.lock);
  if (!ValidClient(w, hClientHandle)) return ERROR_INVALID_HANDLE;
  if (OpCode != wlan_intf_opcode_radio_state) return ERROR_NOT_SUPPORTED;
  if (dwDataSize != sizeof(WLAN_PHY_RADIO_STATE) || pData == nullptr) return ERROR_INVALID_PARAMETER;
  Interface* found = FindInterface(w, pInterfaceGuid);
  if (!found) return ERROR_NOT_FOUND;
  WLAN_PHY_RADIO_STATE phy;
  // Copied out because pData carries no promise of alignment.
  std::memcpy(&phy, pData, sizeof phy);
  // The index comes from the record: with two PHYs, 0 and 1 are accepted and 2 is refused.
  if (phy.dwPhyIndex >= found->phys.size()) return ERROR_INVALID_PARAMETER;
  if (phy.dot11SoftwareRadioState != dot11_radio_state_on && phy.dot11SoftwareRadioState != dot11_radio_state_off) {
    return ERROR_INVALID_PARAMETER;
  }
  // Only the software state is taken over; the hardware state in the record is ignored.
  found->phys[phy.dwPhyIndex].software = phy.dot11SoftwareRadioState;
  return ERROR_SUCCESS;
}

void WINAPI WlanFreeMemory(PVOID pMemory) {
  Wlan& w = TheWlan();
  {
    std::lock_guard<std::mutex> guard(w.lock);
    // Erasing before the free makes a second free of the same pointer a recorded fault instead of
    // a double free.
    if (w.blocks.erase(pMemory) == 0) {
      RecordFault("WlanFreeMemory of a block that WLAN did not hand out");
      return;
    }
  }
  std::free(pMemory);
  Release(winsim::resource::kWlanMemory);
}

}  // extern "C"
