/*
 * Edits and prints the stored WLAN adapters on behalf of the command line. Adding and changing
 * follow one path: lock the store, load the adapters, parse the options into one of them, apply
 * the radio options to its PHYs and write that one back under its index. The lock is held from
 * loading to storing, so that nobody else who takes it can change the list in between. A wrong
 * option ends the command before anything is stored. The two commands that print take no lock
 * here.
 */
#include "WlanCommands.h"

#include "../common/RigFailure.h"
#include "../common/WlanAdapterStore.h"

#include <cstdio>

namespace rig {
namespace {

// Takes no lock itself; a caller that writes back what it loaded has to hold one.
std::vector<WlanAdapter> LoadOrFail() {
  std::vector<WlanAdapter> adapters;
  CheckStatus(LoadAdapters(adapters), L"reading the WLAN adapters");
  return adapters;
}

// Adapter n gets {52494700-0000-4000-8000-0000000000nn} unless told otherwise.
GUID DefaultAdapterGuid(size_t index) {
  // The index becomes the last byte, so in text it appears in hexadecimal: adapter 10 ends in 0a.
  GUID guid{0x52494700, 0x0000, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, static_cast<BYTE>(index)}};
  return guid;
}

// Holds the radio options until all arguments are read, since the number of PHYs may not be known
// before. The flags tell an option that was not given from one with the value 0: --phy 0 means the
// first PHY only, no --phy means all of them.
struct PhyOptions {
  bool hasPhy = false;
  DWORD phy = 0;
  bool hasSoftware = false;
  DWORD software = 0;
  bool hasHardware = false;
  DWORD hardware = 0;
};

// Applies the radio options to one PHY (or, without --phy, to every PHY).
void ApplyPhyOptions(const PhyOptions &options, WlanAdapter &adapter) {
  // Indexes count from 0, so with two PHYs --phy 2 is refused. The check comes before the loop,
  // which would otherwise match no PHY and silently change nothing.
  if (options.hasPhy && options.phy >= adapter.phys.size())
    throw UsageError{L"--phy " + std::to_wstring(options.phy) + L": the adapter has " +
                     std::to_wstring(adapter.phys.size()) + L" PHYs"};
  for (size_t i = 0; i < adapter.phys.size(); ++i) {
    if (options.hasPhy && i != options.phy) continue;
    // A state that was not given stays as it is: --phy 1 with only --software changes one field of
    // the second PHY.
    if (options.hasSoftware) adapter.phys[i].software = options.software;
    if (options.hasHardware) adapter.phys[i].hardware = options.hardware;
  }
}

// Parses --phy, --software, --hardware, --query-error, --set-error, and, when
// creating, --guid, --description and --phys.
void ParseAdapterOptions(Arguments &args, bool creating, WlanAdapter &adapter, PhyOptions &phy, DWORD &phyCount) {
  // Takes arguments until none are left, so it has to be the last reader of args. Options may come
  // in any order, and a repeated one replaces the earlier value. When creating is false, the three
  // options for new adapters end up as unknown.
  while (!args.Empty()) {
    std::wstring option = args.Take(L"option");
    if (option == L"--phy") {
      phy.hasPhy = true;
      phy.phy = ParseNumber(args.Take(L"PHY index"), L"--phy");
    } else if (option == L"--software") {
      phy.hasSoftware = true;
      phy.software = ParseRadioState(args.Take(L"software radio state"));
    } else if (option == L"--hardware") {
      phy.hasHardware = true;
      phy.hardware = ParseRadioState(args.Take(L"hardware radio state"));
    } else if (option == L"--query-error") {
      adapter.queryError = ParseNumber(args.Take(L"error code"), L"--query-error");
    } else if (option == L"--set-error") {
      adapter.setError = ParseNumber(args.Take(L"error code"), L"--set-error");
    } else if (creating && option == L"--guid") {
      std::wstring text = args.Take(L"GUID");
      if (!ParseGuid(text, adapter.guid))
        throw UsageError{L"--guid takes {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, not \"" + text + L"\""};
    } else if (creating && option == L"--description") {
      adapter.description = args.Take(L"description");
      // The interface list of the Native Wifi API has room for 256 characters, terminator
      // included.
      if (adapter.description.size() >= 256) throw UsageError{L"--description is longer than 255 characters"};
    } else if (creating && option == L"--phys") {
      phyCount = ParseNumber(args.Take(L"PHY count"), L"--phys");
      // An adapter without PHYs would not appear in ShowWlanAdapters, which prints one line per
      // PHY.
      if (phyCount == 0 || phyCount > kMaxPhys) throw UsageError{L"--phys must be 1 to " + std::to_wstring(kMaxPhys)};
    } else {
      throw UsageError{L"unknown option \"" + option + L"\""};
    }
  }
}

}  // namespace

size_t AddWlanAdapter(Arguments &args) {
  // Locked before loading, because the new index is the number of adapters found: two commands
  // running at once could otherwise both write to the same one.
  WlanStoreLock lock;
  CheckStatus(lock.Status(), L"locking the WLAN store");
  std::vector<WlanAdapter> adapters = LoadOrFail();
  size_t index = adapters.size();

  WlanAdapter adapter;
  // The defaults are set before parsing, so that options can replace them.
  adapter.guid = DefaultAdapterGuid(index);
  adapter.description = L"Rig WLAN adapter " + std::to_wstring(index);
  PhyOptions phy;
  DWORD phyCount = 1;
  ParseAdapterOptions(args, true, adapter, phy, phyCount);
  // The DLL finds an adapter by its GUID and stops at the first match, so a second one with the
  // same GUID could not be reached.
  for (const WlanAdapter &other : adapters) {
    if (IsEqualGUID(other.guid, adapter.guid))
      Fail(L"an adapter with GUID " + GuidToString(adapter.guid) + L" exists already");
  }
  // The PHYs are made only now, because --phys may come after --phy. 1 is dot11_radio_state_on, so
  // both switches start as on unless an option says otherwise.
  adapter.phys.assign(phyCount, WlanPhy{1, 1});
  ApplyPhyOptions(phy, adapter);
  CheckStatus(StoreAdapter(index, adapter), L"writing WLAN adapter " + std::to_wstring(index));
  return index;
}

void SetWlanAdapter(Arguments &args) {
  DWORD index = ParseNumber(args.Take(L"adapter index"), L"adapter index");
  WlanStoreLock lock;
  CheckStatus(lock.Status(), L"locking the WLAN store");
  std::vector<WlanAdapter> adapters = LoadOrFail();
  // The index is the position in the loaded list, so with two adapters 0 and 1 are accepted.
  if (index >= adapters.size())
    Fail(L"there is no WLAN adapter " + std::to_wstring(index) + L" (" + std::to_wstring(adapters.size()) +
         L" adapters)");
  // A reference, so the options change the loaded adapter in place and fields without an option
  // keep their stored value.
  WlanAdapter &adapter = adapters[index];
  PhyOptions phy;
  // Only fills the parameter: --phys is refused when an adapter is changed.
  DWORD phyCount = 0;
  ParseAdapterOptions(args, false, adapter, phy, phyCount);
  ApplyPhyOptions(phy, adapter);
  CheckStatus(StoreAdapter(index, adapter), L"writing WLAN adapter " + std::to_wstring(index));
}

void ShowWlanAdapters() {
  std::vector<WlanAdapter> adapters = LoadOrFail();
  for (size_t i = 0; i < adapters.size(); ++i) {
    const WlanAdapter &adapter = adapters[i];
    // One line per PHY, with the adapter's own fields repeated: adapters with one and two PHYs
    // give three lines.
    for (size_t p = 0; p < adapter.phys.size(); ++p)
      wprintf(L"adapter %lu %ls phy %lu software %ls hardware %ls query-error %lu set-error %lu\n",
              static_cast<unsigned long>(i), GuidToString(adapter.guid).c_str(), static_cast<unsigned long>(p),
              RadioStateName(adapter.phys[p].software).c_str(), RadioStateName(adapter.phys[p].hardware).c_str(),
              static_cast<unsigned long>(adapter.queryError), static_cast<unsigned long>(adapter.setError));
  }
  // The DLL raises the first two counters on opening and allocating and lowers them on closing and
  // freeing, so what remains shows clients or blocks that were not given back.
  WlanCounters counters;
  CheckStatus(LoadCounters(counters), L"reading the WLAN counters");
  wprintf(L"clients-open %lu\nmemory-blocks %lu\nfaults %lu\n", static_cast<unsigned long>(counters.clientsOpen),
          static_cast<unsigned long>(counters.memoryBlocks), static_cast<unsigned long>(counters.faults));
}

// Shows what each call asked for, not what the adapter holds now. Refused calls appear too, with
// their error as the result.
void ShowWlanSetCalls() {
  std::vector<WlanSetCall> calls;
  CheckStatus(LoadSetCalls(calls), L"reading the recorded set calls");
  for (size_t i = 0; i < calls.size(); ++i)
    wprintf(L"call %lu %ls phy %lu software %ls hardware %ls result %lu\n", static_cast<unsigned long>(i),
            GuidToString(calls[i].guid).c_str(), static_cast<unsigned long>(calls[i].phyIndex),
            RadioStateName(calls[i].software).c_str(), RadioStateName(calls[i].hardware).c_str(),
            static_cast<unsigned long>(calls[i].result));
}

void ClearWlanAdapters() {
  // Keeps the clearing from falling between another lock holder's load and store.
  WlanStoreLock lock;
  CheckStatus(lock.Status(), L"locking the WLAN store");
  CheckStatus(ClearWlanStore(), L"clearing the WLAN store");
}

}  // namespace rig
