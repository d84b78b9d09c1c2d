/*
 * Keeps the adapter list, the recorded set calls and the counters in the machine registry, and
 * converts GUIDs to and from text. The list travels as a single binary value: StoreAdapters checks
 * and packs the records, LoadAdapters reads them back and refuses a value whose format or size
 * does not fit. StoreAdapter, AppendSetCall and AdjustCounter read before they write, and none of
 * them takes the lock itself. A caller that changes the store therefore holds a WlanStoreLock and
 * checks its Status() first. For the loading functions a missing key means an empty store, not an
 * error.
 */
#include "WlanAdapterStore.h"

#include "RigRegistry.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace rig {
namespace {

// The Global namespace lets processes of different sessions open the same mutex.
constexpr const wchar_t kStoreMutexName[] = L"Global\\RadioSwitchRigWlanStore";
constexpr DWORD kStoreLockTimeoutMs = 5000;

// The value's layout: a header, then one fixed-size record per adapter.
constexpr const wchar_t kAdaptersValue[] = L"Adapters";
// LoadAdapters refuses any other number, so a changed record layout needs a new one; otherwise old
// bytes could be read under the new layout.
constexpr DWORD kStoreFormat = 1;

struct StoredHeader {
  DWORD format;
  DWORD count;
};

// Copied to and from the registry as raw bytes, so field order and array sizes are part of the
// stored format. With 2-byte wchar_t a record takes 16 + 16 + 512 + 512 = 1056 bytes, and a value
// with three adapters 8 + 3 * 1056 = 3176.
struct StoredAdapter {
  GUID guid;
  DWORD interfaceState;
  DWORD phyCount;
  DWORD queryError;
  DWORD setError;
  wchar_t description[kMaxDescription];
  WlanPhy phys[kMaxPhys];
};

// Room for this many adapters on the first read; a larger value is read once more.
constexpr size_t kUsualAdapters = 16;

// Relies on LoadAdapters having checked phyCount against kMaxPhys; a larger count would read past
// the array. wcsnlen bounds the description even when the stored text has no terminator.
WlanAdapter Unpack(const StoredAdapter &stored) {
  WlanAdapter adapter;
  adapter.guid = stored.guid;
  adapter.interfaceState = stored.interfaceState;
  adapter.queryError = stored.queryError;
  adapter.setError = stored.setError;
  adapter.description.assign(stored.description, wcsnlen(stored.description, kMaxDescription));
  adapter.phys.assign(stored.phys, stored.phys + stored.phyCount);
  return adapter;
}

// Takes only adapters that pass Storable, since the PHY copy has no bound of its own. The zeroed
// record supplies the description's terminator and keeps unused PHY slots from carrying stray
// memory into the registry.
StoredAdapter Pack(const WlanAdapter &adapter) {
  StoredAdapter stored{};
  stored.guid = adapter.guid;
  stored.interfaceState = adapter.interfaceState;
  stored.phyCount = static_cast<DWORD>(adapter.phys.size());
  stored.queryError = adapter.queryError;
  stored.setError = adapter.setError;
  adapter.description.copy(stored.description, kMaxDescription - 1);
  std::copy(adapter.phys.begin(), adapter.phys.end(), stored.phys);
  return stored;
}

// Matches what LoadAdapters accepts: an adapter without a PHY, once written, would make the whole
// value unreadable.
bool Storable(const WlanAdapter &adapter) {
  return !adapter.phys.empty() && adapter.phys.size() <= kMaxPhys && adapter.description.size() < kMaxDescription;
}

// The raw value, empty when there is none.
LSTATUS ReadAdaptersValue(std::vector<BYTE> &bytes) {
  RegistryKey key;
  LSTATUS status = OpenMachineKey(kWlanKeyPath, KEY_QUERY_VALUE, false, key);
  if (status == ERROR_FILE_NOT_FOUND) {
    bytes.clear();
    return ERROR_SUCCESS;
  }
  if (status != ERROR_SUCCESS) return status;
  // Starts with room for 16 records, 16904 bytes, so that the usual list needs no second query.
  bytes.resize(sizeof(StoredHeader) + kUsualAdapters * sizeof(StoredAdapter));
  for (;;) {
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(bytes.size());
    status = RegQueryValueExW(key.get(), kAdaptersValue, nullptr, &type, bytes.data(), &size);
    // The call has put the needed size into size. The loop asks again rather than trusting that
    // size once, because the value can grow between two queries.
    if (status == ERROR_MORE_DATA) {
      bytes.resize(size);
      continue;
    }
    if (status == ERROR_FILE_NOT_FOUND) {
      bytes.clear();
      return ERROR_SUCCESS;
    }
    if (status != ERROR_SUCCESS) return status;
    if (type != REG_BINARY) return ERROR_INVALID_DATA;
    // Shrinks the buffer to the bytes really read; LoadAdapters compares this size with the record
    // count.
    bytes.resize(size);
    return ERROR_SUCCESS;
  }
}

}  // namespace

WlanStoreLock::WlanStoreLock() : m_mutex(CreateMutexW(nullptr, FALSE, kStoreMutexName)) {
  if (!m_mutex) {
    m_status = GetLastError();
    return;
  }
  DWORD wait = WaitForSingleObject(m_mutex.get(), kStoreLockTimeoutMs);
  // WAIT_ABANDONED also grants ownership: the previous holder ended without releasing the mutex.
  // It must be released like a normal acquisition.
  if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) {
    m_fOwned = true;
    return;
  }
  m_status = wait == WAIT_TIMEOUT ? ERROR_TIMEOUT : GetLastError();
}

WlanStoreLock::~WlanStoreLock() {
  // Only the owning thread may release a mutex, so after a timeout or a failed wait there is
  // nothing to release.
  if (m_fOwned) ReleaseMutex(m_mutex.get());
}

LSTATUS LoadAdapters(std::vector<WlanAdapter> &adapters) {
  adapters.clear();
  std::vector<BYTE> bytes;
  LSTATUS status = ReadAdaptersValue(bytes);
  if (status != ERROR_SUCCESS || bytes.empty()) return status;
  StoredHeader header{};
  if (bytes.size() < sizeof(header)) return ERROR_INVALID_DATA;
  std::memcpy(&header, bytes.data(), sizeof(header));
  // The size must match exactly, so a truncated value and one with trailing bytes are both refused
  // before a record is read.
  if (header.format != kStoreFormat || bytes.size() != sizeof(header) + header.count * sizeof(StoredAdapter))
    return ERROR_INVALID_DATA;
  for (DWORD i = 0; i < header.count; ++i) {
    StoredAdapter stored;
    std::memcpy(&stored, bytes.data() + sizeof(header) + i * sizeof(stored), sizeof(stored));
    // Records unpacked before a bad one stay in adapters, so a caller goes by the status and not
    // by the list.
    if (stored.phyCount == 0 || stored.phyCount > kMaxPhys) return ERROR_INVALID_DATA;
    adapters.push_back(Unpack(stored));
  }
  return ERROR_SUCCESS;
}

// Rewrites the whole list to change one entry. With two adapters stored, index 1 replaces the
// second, index 2 appends a third and index 3 is refused, so the list never gets a gap.
LSTATUS StoreAdapter(size_t index, const WlanAdapter &adapter) {
  if (!Storable(adapter)) return ERROR_INVALID_PARAMETER;
  std::vector<WlanAdapter> adapters;
  LSTATUS status = LoadAdapters(adapters);
  if (status != ERROR_SUCCESS) return status;
  if (index > adapters.size()) return ERROR_INVALID_PARAMETER;
  if (index == adapters.size()) {
    adapters.push_back(adapter);
  } else {
    adapters[index] = adapter;
  }
  return StoreAdapters(adapters);
}

LSTATUS StoreAdapters(const std::vector<WlanAdapter> &adapters) {
  // Checks the whole list before the key is opened, so one bad adapter leaves the stored value as
  // it was. An empty list passes and is stored as a header with count 0.
  if (!std::all_of(adapters.begin(), adapters.end(), Storable)) return ERROR_INVALID_PARAMETER;
  const StoredHeader header{kStoreFormat, static_cast<DWORD>(adapters.size())};
  std::vector<BYTE> bytes(sizeof(header) + adapters.size() * sizeof(StoredAdapter));
  std::memcpy(bytes.data(), &header, sizeof(header));
  for (size_t i = 0; i < adapters.size(); ++i) {
    const StoredAdapter stored = Pack(adapters[i]);
    std::memcpy(bytes.data() + sizeof(header) + i * sizeof(stored), &stored, sizeof(stored));
  }
  RegistryKey key;
  LSTATUS status = OpenMachineKey(kWlanKeyPath, KEY_SET_VALUE, true, key);
  if (status != ERROR_SUCCESS) return status;
  return RegSetValueExW(key.get(), kAdaptersValue, 0, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
}

LSTATUS ClearWlanStore() {
  // Removes the key with its values and subkeys. A key that is already gone counts as cleared.
  LSTATUS status = RegDeleteTreeW(HKEY_LOCAL_MACHINE, kWlanKeyPath);
  return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

LSTATUS AppendSetCall(const WlanSetCall &call) {
  RegistryKey key;
  DWORD count = 0;
  LSTATUS status = OpenMachineKey(kSetCallsKeyPath, KEY_QUERY_VALUE | KEY_SET_VALUE, true, key);
  if (status != ERROR_SUCCESS) return status;
  status = ReadDword(key.get(), L"Count", count);
  // No Count yet means that this is the first call, which gets the name 00000.
  if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
  if (status != ERROR_SUCCESS) return status;
  wchar_t name[16];
  swprintf(name, sizeof(name) / sizeof(name[0]), L"%05lu", static_cast<unsigned long>(count));
  status = RegSetValueExW(key.get(), name, 0, REG_BINARY, reinterpret_cast<const BYTE *>(&call), sizeof(call));
  // Count is raised only after the record is written. If the record fails, Count still covers
  // complete records only, and the next append reuses the same name.
  if (status == ERROR_SUCCESS) status = WriteDword(key.get(), L"Count", count + 1);
  return status;
}

LSTATUS LoadSetCalls(std::vector<WlanSetCall> &calls) {
  calls.clear();
  RegistryKey key;
  DWORD count = 0;
  LSTATUS status = OpenMachineKey(kSetCallsKeyPath, KEY_QUERY_VALUE, false, key);
  if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (status == ERROR_SUCCESS) status = ReadDword(key.get(), L"Count", count);
  // Stops at the first failure and keeps the calls read so far. The names are rebuilt from the
  // index exactly as AppendSetCall forms them, so both formats must change together.
  for (DWORD i = 0; status == ERROR_SUCCESS && i < count; ++i) {
    wchar_t name[16];
    swprintf(name, sizeof(name) / sizeof(name[0]), L"%05lu", static_cast<unsigned long>(i));
    WlanSetCall call{};
    DWORD type = 0;
    DWORD size = sizeof(call);
    status = RegQueryValueExW(key.get(), name, nullptr, &type, reinterpret_cast<BYTE *>(&call), &size);
    // A record of another size was not written with this WlanSetCall layout; the zeroed call is
    // then not added.
    if (status == ERROR_SUCCESS && (type != REG_BINARY || size != sizeof(call))) status = ERROR_INVALID_DATA;
    if (status == ERROR_SUCCESS) calls.push_back(call);
  }
  return status;
}

LSTATUS AdjustCounter(const wchar_t *name, int delta) {
  RegistryKey key;
  DWORD value = 0;
  LSTATUS status = OpenMachineKey(kWlanKeyPath, KEY_QUERY_VALUE | KEY_SET_VALUE, true, key);
  if (status != ERROR_SUCCESS) return status;
  status = ReadDword(key.get(), name, value);
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return status;
  // Clamps at 0 before the unsigned addition could wrap below it. Otherwise a negative delta works
  // by wrapping: 3 plus -1 cast to DWORD gives 2.
  if (delta < 0 && value < static_cast<DWORD>(-delta))
    value = 0;
  else
    value += static_cast<DWORD>(delta);
  return WriteDword(key.get(), name, value);
}

LSTATUS LoadCounters(WlanCounters &counters) {
  counters = WlanCounters{};
  RegistryKey key;
  LSTATUS status = OpenMachineKey(kWlanKeyPath, KEY_QUERY_VALUE, false, key);
  if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (status != ERROR_SUCCESS) return status;
  struct {
    const wchar_t *name;
    DWORD *value;
  } const table[] = {{kClientsOpenCounter, &counters.clientsOpen},
                     {kMemoryBlocksCounter, &counters.memoryBlocks},
                     {kFaultsCounter, &counters.faults}};
  for (const auto &entry : table) {
    status = ReadDword(key.get(), entry.name, *entry.value);
    // A counter that was never written keeps the 0 set at the top.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return status;
  }
  return ERROR_SUCCESS;
}

std::wstring GuidToString(const GUID &guid) {
  // Holds 38 characters and the terminator: 32 digits, 4 hyphens and 2 braces.
  wchar_t text[39];
  swprintf(text, sizeof(text) / sizeof(text[0]), L"{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
           static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2],
           guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

bool ParseGuid(const std::wstring &text, GUID &guid) {
  // Positions of the 32 hex digits in {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
  if (text.size() != 38 || text[0] != L'{' || text[37] != L'}' || text[9] != L'-' || text[14] != L'-' ||
      text[19] != L'-' || text[24] != L'-')
    return false;
  // Collects the digits in text order, two to a byte. The guid is filled in only after the last
  // digit has passed, so refused text leaves the caller's value untouched.
  unsigned char bytes[16];
  size_t digit = 0;
  for (size_t pos = 1; pos < 37; ++pos) {
    if (pos == 9 || pos == 14 || pos == 19 || pos == 24) continue;
    wchar_t c = text[pos];
    unsigned value;
    if (c >= L'0' && c <= L'9')
      value = c - L'0';
    else if (c >= L'a' && c <= L'f')
      value = c - L'a' + 10;
    else if (c >= L'A' && c <= L'F')
      value = c - L'A' + 10;
    else
      return false;
    // The first digit of a pair sets the whole byte and the second fills its low half: for A5,
    // 0xA0 and then 0xA5.
    if (digit % 2 == 0)
      bytes[digit / 2] = static_cast<unsigned char>(value << 4);
    else
      bytes[digit / 2] = static_cast<unsigned char>(bytes[digit / 2] | value);
    ++digit;
  }
  // The first three fields are numbers, so their bytes are joined with the most significant first:
  // 12 and 34 in the second group give Data2 0x1234. Data4 is a plain byte array and keeps text
  // order.
  guid.Data1 = (static_cast<unsigned long>(bytes[0]) << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3];
  guid.Data2 = static_cast<unsigned short>((bytes[4] << 8) | bytes[5]);
  guid.Data3 = static_cast<unsigned short>((bytes[6] << 8) | bytes[7]);
  for (size_t i = 0; i < 8; ++i) guid.Data4[i] = bytes[8 + i];
  return true;
}

}  // namespace rig
