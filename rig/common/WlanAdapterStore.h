// The WLAN adapters of the rig, as the stand-in wlanapi.dll serves them and
// rigctl sets them up: kept in the registry under kWlanKeyPath so that every
// process of the prefix (the service, rigctl, the probe) sees the same adapters.
//
//   Adapters        REG_BINARY: every adapter in interface-list order, one record each
//                   (StoredAdapters in WlanAdapterStore.cpp), so that a call of the DLL
//                   reads them all with one registry read, however many there are
//   SetCalls        Count (REG_DWORD) and one REG_BINARY WlanSetCall per call, named 00000, 00001, ...
//   ClientsOpen, MemoryBlocks, Faults   counters (REG_DWORD) kept by the DLL
#pragma once

#include <windows.h>

#include <string>

#include "ResourceHolders.h"
#include <vector>

namespace rig {

struct WlanPhy {
  DWORD software;  // DOT11_RADIO_STATE: 1 on, 2 off, 0 unknown
  DWORD hardware;
};

struct WlanAdapter {
  GUID guid{};
  std::wstring description;
  DWORD interfaceState = 1;  // wlan_interface_state_connected
  std::vector<WlanPhy> phys;
  DWORD queryError = 0;  // nonzero: WlanQueryInterface fails with it
  DWORD setError = 0;    // nonzero: WlanSetInterface fails with it (the call is still recorded)
};

// One WlanSetInterface call for the radio state, as it arrived, and what it returned.
struct WlanSetCall {
  GUID guid;
  DWORD phyIndex;
  DWORD software;
  DWORD hardware;
  DWORD result;
};

struct WlanCounters {
  DWORD clientsOpen = 0;   // client handles opened and not yet closed
  DWORD memoryBlocks = 0;  // blocks handed out and not yet freed
  DWORD faults = 0;        // invalid handles and invalid frees seen
};

inline constexpr DWORD kMaxPhys = 64;  // WLAN_MAX_PHY_INDEX
// WLAN_MAX_NAME_LENGTH, with the terminator.
inline constexpr size_t kMaxDescription = 256;

// Serialises read-modify-write sequences on the store between processes.
class WlanStoreLock {
 public:
  WlanStoreLock();
  WlanStoreLock(const WlanStoreLock &) = delete;
  WlanStoreLock &operator=(const WlanStoreLock &) = delete;
  ~WlanStoreLock();
  // ERROR_SUCCESS once the lock is held.
  DWORD Status() const { return m_status; }

 private:
  KernelHandle m_mutex;
  bool m_fOwned = false;
  DWORD m_status = ERROR_SUCCESS;
};

// One registry read, whatever the number of adapters; ERROR_INVALID_DATA for a value
// that is not a whole set of records.
LSTATUS LoadAdapters(std::vector<WlanAdapter> &adapters);
// Replaces adapter index, or adds it as the next one when index is the number of
// adapters; ERROR_INVALID_PARAMETER for another index, no PHY or more than kMaxPhys, or a
// description of kMaxDescription characters or more. Hold a WlanStoreLock around it.
LSTATUS StoreAdapter(size_t index, const WlanAdapter &adapter);
// Replaces every adapter with these, in one registry write.
LSTATUS StoreAdapters(const std::vector<WlanAdapter> &adapters);
// Removes adapters, recorded calls and counters.
LSTATUS ClearWlanStore();
LSTATUS AppendSetCall(const WlanSetCall &call);
LSTATUS LoadSetCalls(std::vector<WlanSetCall> &calls);
// Adds delta to a counter; a counter never goes below 0.
LSTATUS AdjustCounter(const wchar_t *name, int delta);
LSTATUS LoadCounters(WlanCounters &counters);

inline constexpr const wchar_t kClientsOpenCounter[] = L"ClientsOpen";
inline constexpr const wchar_t kMemoryBlocksCounter[] = L"MemoryBlocks";
inline constexpr const wchar_t kFaultsCounter[] = L"Faults";

// {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, upper-case hex.
std::wstring GuidToString(const GUID &guid);
// Accepts exactly that form, hex digits in either case.
bool ParseGuid(const std::wstring &text, GUID &guid);

}  // namespace rig
