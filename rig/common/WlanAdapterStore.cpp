/*
 * Keeps the rig's WLAN adapters, the recorded set calls and a few counters in the registry, where
 * separate processes can share them. Adapters are subkeys numbered from 0, set calls are numbered
 * binary values beside a Count, and counters are values of the WLAN key itself. The load and store
 * functions return Windows error codes and do not take the lock themselves. A caller that needs
 * several registry steps to appear as one must hold a WlanStoreLock around them.
 */
#include "WlanAdapterStore.h"

#include "RigRegistry.h"

#include <cwchar>

namespace rig {
namespace {

constexpr const wchar_t kStoreMutexName[] = L"Global\\RadioSwitchRigWlanStore";
constexpr DWORD kStoreLockTimeoutMs = 5000;

std::wstring PhyValueName(size_t phy, const wchar_t *what) { return L"Phy" + std::to_wstring(phy) + what; }

std::wstring AdapterKeyPath(size_t index) { return std::wstring(kAdaptersKeyPath) + L"\\" + std::to_wstring(index); }

// Each step runs only while status is still ERROR_SUCCESS, so the first error is the one returned.
// The adapter may then be partly filled and must not be used.
LSTATUS LoadAdapter(HKEY key, WlanAdapter &adapter) {
  std::wstring guid;
  DWORD phys = 0;
  LSTATUS status = ReadString(key, L"Guid", guid);
  if (status == ERROR_SUCCESS && !ParseGuid(guid, adapter.guid)) status = ERROR_INVALID_DATA;
  if (status == ERROR_SUCCESS) status = ReadString(key, L"Description", adapter.description);
  if (status == ERROR_SUCCESS) status = ReadDword(key, L"InterfaceState", adapter.interfaceState);
  if (status == ERROR_SUCCESS) status = ReadDword(key, L"Phys", phys);
  // Checked before the loop, so a damaged count cannot make it read an unbounded number of values.
  if (status == ERROR_SUCCESS && (phys == 0 || phys > kMaxPhys)) status = ERROR_INVALID_DATA;
  for (size_t i = 0; status == ERROR_SUCCESS && i < phys; ++i) {
    WlanPhy phy{};
    status = ReadDword(key, PhyValueName(i, L"Software").c_str(), phy.software);
    if (status == ERROR_SUCCESS) status = ReadDword(key, PhyValueName(i, L"Hardware").c_str(), phy.hardware);
    adapter.phys.push_back(phy);
  }
  if (status == ERROR_SUCCESS) status = ReadDword(key, L"QueryError", adapter.queryError);
  if (status == ERROR_SUCCESS) status = ReadDword(key, L"SetError", adapter.setError);
  return status;
}

}  // namespace

// Waits for the mutex for a limited time. When that fails, m_status holds the reason and m_mutex
// stays null, so the destructor releases nothing.
WlanStoreLock::WlanStoreLock() {
  m_mutex = CreateMutexW(nullptr, FALSE, kStoreMutexName);
  if (m_mutex == nullptr) {
    m_status = GetLastError();
    return;
  }
  DWORD wait = WaitForSingleObject(m_mutex, kStoreLockTimeoutMs);
  // WAIT_ABANDONED also grants ownership: the previous owner ended without releasing the mutex.
  // The store may then hold a half-finished update.
  if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) return;
  // The wait sets the last error only when it fails outright, so a timeout gets its own code. This
  // is read before CloseHandle, which could change the last error.
  m_status = wait == WAIT_TIMEOUT ? ERROR_TIMEOUT : GetLastError();
  CloseHandle(m_mutex);
  m_mutex = nullptr;
}

WlanStoreLock::~WlanStoreLock() {
  if (m_mutex != nullptr) {
    ReleaseMutex(m_mutex);
    CloseHandle(m_mutex);
  }
}

LSTATUS LoadAdapters(std::vector<WlanAdapter> &adapters) {
  adapters.clear();
  for (size_t index = 0;; ++index) {
    RegistryKey key;
    LSTATUS status = OpenMachineKey(AdapterKeyPath(index).c_str(), KEY_QUERY_VALUE, false, key);
    // The first missing number ends the list, so indexes must have no gaps: with keys 0, 1 and 3,
    // only the first two adapters are loaded.
    if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (status != ERROR_SUCCESS) return status;
    WlanAdapter adapter;
    status = LoadAdapter(key.get(), adapter);
    if (status != ERROR_SUCCESS) return status;
    adapters.push_back(std::move(adapter));
  }
}

LSTATUS StoreAdapter(size_t index, const WlanAdapter &adapter) {
  // The same range that LoadAdapter accepts, checked before the old key is deleted so that a
  // rejected adapter leaves the stored one intact.
  if (adapter.phys.empty() || adapter.phys.size() > kMaxPhys) return ERROR_INVALID_PARAMETER;
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, AdapterKeyPath(index).c_str());  // drops Phy values of a larger adapter
  RegistryKey key;
  LSTATUS status = OpenMachineKey(AdapterKeyPath(index).c_str(), KEY_SET_VALUE, true, key);
  if (status == ERROR_SUCCESS) status = WriteString(key.get(), L"Guid", GuidToString(adapter.guid));
  if (status == ERROR_SUCCESS) status = WriteString(key.get(), L"Description", adapter.description);
  if (status == ERROR_SUCCESS) status = WriteDword(key.get(), L"InterfaceState", adapter.interfaceState);
  if (status == ERROR_SUCCESS) status = WriteDword(key.get(), L"Phys", static_cast<DWORD>(adapter.phys.size()));
  for (size_t i = 0; status == ERROR_SUCCESS && i < adapter.phys.size(); ++i) {
    status = WriteDword(key.get(), PhyValueName(i, L"Software").c_str(), adapter.phys[i].software);
    if (status == ERROR_SUCCESS)
      status = WriteDword(key.get(), PhyValueName(i, L"Hardware").c_str(), adapter.phys[i].hardware);
  }
  if (status == ERROR_SUCCESS) status = WriteDword(key.get(), L"QueryError", adapter.queryError);
  if (status == ERROR_SUCCESS) status = WriteDword(key.get(), L"SetError", adapter.setError);
  return status;
}

// Removes adapters, set calls and counters together, since their keys all lie under this one. A
// store that does not exist counts as cleared.
LSTATUS ClearWlanStore() {
  LSTATUS status = RegDeleteTreeW(HKEY_LOCAL_MACHINE, kWlanKeyPath);
  return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

// Count is both the number of calls and the index of the next one: with Count 2, the call is
// stored as 00002 and Count becomes 3. Two callers that read the same Count would write to the
// same name, so this needs the lock.
LSTATUS AppendSetCall(const WlanSetCall &call) {
  RegistryKey key;
  DWORD count = 0;
  LSTATUS status = OpenMachineKey(kSetCallsKeyPath, KEY_QUERY_VALUE | KEY_SET_VALUE, true, key);
  if (status != ERROR_SUCCESS) return status;
  status = ReadDword(key.get(), L"Count", count);
  // The first call finds no Count yet and starts at 0.
  if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
  if (status != ERROR_SUCCESS) return status;
  wchar_t name[16];
  swprintf(name, sizeof(name) / sizeof(name[0]), L"%05lu", static_cast<unsigned long>(count));
  // The structure is stored as raw bytes, so programs that write and read it must agree on its
  // layout; LoadSetCalls rejects a record of another size.
  status = RegSetValueExW(key.get(), name, 0, REG_BINARY, reinterpret_cast<const BYTE *>(&call), sizeof(call));
  // Raised only after the record is written, so Count does not cover a record that failed.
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
  for (DWORD i = 0; status == ERROR_SUCCESS && i < count; ++i) {
    wchar_t name[16];
    swprintf(name, sizeof(name) / sizeof(name[0]), L"%05lu", static_cast<unsigned long>(i));
    WlanSetCall call{};
    DWORD type = 0;
    DWORD size = sizeof(call);
    status = RegQueryValueExW(key.get(), name, nullptr, &type, reinterpret_cast<BYTE *>(&call), &size);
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
  // A counter stops at 0 instead of wrapping: value 1 with delta -3 gives 0. Otherwise the
  // unsigned addition subtracts by wrapping: value 5 with delta -2 gives 3.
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
    // ReadDword leaves its output alone when the value is missing, so a counter that was never
    // written keeps its initial value.
    status = ReadDword(key.get(), entry.name, *entry.value);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return status;
  }
  return ERROR_SUCCESS;
}

std::wstring GuidToString(const GUID &guid) {
  // 38 characters for the braced form and one for the terminator.
  wchar_t text[39];
  swprintf(text, sizeof(text) / sizeof(text[0]), L"{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
           static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2],
           guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

// Accepts only the braced form with dashes, with hex digits in either case. The guid is written
// after all digits have been checked, so a failed parse leaves it unchanged.
bool ParseGuid(const std::wstring &text, GUID &guid) {
  // Positions of the 32 hex digits in {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
  if (text.size() != 38 || text[0] != L'{' || text[37] != L'}' || text[9] != L'-' || text[14] != L'-' ||
      text[19] != L'-' || text[24] != L'-')
    return false;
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
    // Two digits make one byte, the high half first: "3F" stores 0x30 and then adds 0x0F to give
    // 0x3F.
    if (digit % 2 == 0)
      bytes[digit / 2] = static_cast<unsigned char>(value << 4);
    else
      bytes[digit / 2] = static_cast<unsigned char>(bytes[digit / 2] | value);
    ++digit;
  }
  // The first three fields are numbers written with the highest digit first, so "12345678" becomes
  // 0x12345678 whatever the byte order in memory. Data4 is a plain byte array and keeps the order
  // of the text.
  guid.Data1 = (static_cast<unsigned long>(bytes[0]) << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3];
  guid.Data2 = static_cast<unsigned short>((bytes[4] << 8) | bytes[5]);
  guid.Data3 = static_cast<unsigned short>((bytes[6] << 8) | bytes[7]);
  for (size_t i = 0; i < 8; ++i) guid.Data4[i] = bytes[8 + i];
  return true;
}

}  // namespace rig
