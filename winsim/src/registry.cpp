// The registry: one tree under the predefined roots. Enumeration follows the names in
// case-insensitive order, as Windows does; a key with subkeys cannot be deleted, and a
// value can be written only through a handle opened with KEY_SET_VALUE.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "internal.h"
#include "winsim/control_registry.h"

namespace {

// The name as last written, for listing; lookups go by the lower-case key of the map that holds
// it, so a write under another spelling replaces the value, its type and its name together.
struct Value {
  std::wstring name;
  DWORD type;
  std::vector<BYTE> data;
};

// A key does not list its subkeys: they are separate entries of Registry::keys, found by their
// path prefix. `name` is the last part of the path in the spelling that created it.
struct Key {
  std::wstring name;
  std::map<std::wstring, Value> values;  // by lower-case name
  // The error that opening or creating this key returns in place of a handle; ERROR_SUCCESS
  // refuses nothing. Handles that are already open keep working.
  LSTATUS denyOpen = ERROR_SUCCESS;
  LSTATUS denyDelete = ERROR_SUCCESS;
};

// Holds the path and not a pointer to the key, so a handle may outlive its key: each use looks the
// path up again, and a key made anew at the same path is reached through the old handle.
struct OpenKey {
  std::wstring path;  // lower-case full path
  REGSAM access;
};

struct Registry {
  std::mutex lock;
  std::map<std::wstring, Key> keys;   // by lower-case full path
  std::map<uintptr_t, OpenKey> open;  // by handle
  // Handle values rise by 4 (0x7000, 0x7004, ...) and are not given out twice.
  uintptr_t next = 0x7000;
};

Registry& Reg() {
  static Registry reg;
  return reg;
}

// `next` is left as it is, so a handle kept from before the reset does not match one opened after
// it.
void ResetRegistry() {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> guard(reg.lock);
  reg.keys.clear();
  reg.open.clear();
}
WINSIM_ON_RESET(ResetRegistry);

// Null for anything but these three roots, which is how callers tell a root from a handle that was
// opened.
const wchar_t* RootName(HKEY root) {
  auto value = reinterpret_cast<uintptr_t>(root);
  if (value == 0x80000000u) return L"hkcr";
  if (value == 0x80000001u) return L"hkcu";
  if (value == 0x80000002u) return L"hklm";
  return nullptr;
}

// Only trailing backslashes go, so `Software\Test\` and `Software\Test` name the same key; a path
// of nothing but backslashes becomes empty.
std::wstring Trim(const std::wstring& path) {
  size_t end = path.size();
  while (end > 0 && path[end - 1] == L'\\') --end;
  return path.substr(0, end);
}

// Lower-case full path of hKey\sub, or empty when hKey is not a key. Needs the lock.
std::wstring Resolve(Registry& reg, HKEY hKey, const wchar_t* sub) {
  std::wstring base;
  if (const wchar_t* root = RootName(hKey)) {
    base = root;
  } else {
    auto found = reg.open.find(reinterpret_cast<uintptr_t>(hKey));
    if (found == reg.open.end()) return L"";
    base = found->second.path;
  }
  // A null or empty `sub` means hKey itself. With the root hklm, `Software\Test\` gives
  // `hklm\software\test`.
  std::wstring rest = sub ? Trim(sub) : L"";
  return rest.empty() ? base : base + L"\\" + winsim::detail::Lower(rest);
}

// Needs the lock. It only enters the handle in the table; the caller counts the resource with
// Acquire once the lock is released.
uintptr_t NewKeyHandle(Registry& reg, const std::wstring& full, REGSAM access) {
  uintptr_t value = reg.next;
  reg.next += 4;
  reg.open[value] = OpenKey{full, access};
  return value;
}

// Full paths of the direct subkeys, in lower-case name order. Needs the lock. The backslash at the
// end of the prefix keeps out siblings: `hklm\ab` does not count as below `hklm\a`.
std::vector<std::wstring> ChildPaths(Registry& reg, const std::wstring& full) {
  std::vector<std::wstring> children;
  std::wstring prefix = full + L"\\";
  for (auto it = reg.keys.lower_bound(prefix); it != reg.keys.end(); ++it) {
    // The map is sorted, so all paths with this prefix stand together and the first one without it
    // ends the search.
    if (it->first.compare(0, prefix.size(), prefix) != 0) break;
    // A further backslash means a deeper level: below `hklm\a`, `hklm\a\b` is taken and
    // `hklm\a\b\c` is passed over.
    if (it->first.find(L'\\', prefix.size()) == std::wstring::npos) children.push_back(it->first);
  }
  return children;
}

// Makes every missing key of `path` below the key whose lower-case full path is `base`.
void CreateBelow(Registry& reg, std::wstring full, const std::wstring& path) {
  std::wstring trimmed = Trim(path);
  size_t start = 0;
  while (start < trimmed.size()) {
    size_t end = trimmed.find(L'\\', start);
    if (end == std::wstring::npos) end = trimmed.size();
    std::wstring part = trimmed.substr(start, end - start);
    full += L"\\" + winsim::detail::Lower(part);
    // A key that exists keeps its values, its refusals and its first spelling.
    if (!reg.keys.count(full)) reg.keys[full].name = part;
    // Steps over the backslash. For `Software\Test` the parts start at 0 and 9; after the last one
    // `start` is 14, past the length of 13, and the loop ends.
    start = end + 1;
  }
}

// Needs the lock, and a `root` that RootName knows: the handle of an opened key has no name there.
void CreateLocked(Registry& reg, HKEY root, const std::wstring& path) { CreateBelow(reg, RootName(root), path); }

}  // namespace

namespace winsim::registry {

void CreateKey(HKEY root, const std::wstring& path) {
  std::lock_guard<std::mutex> guard(Reg().lock);
  CreateLocked(Reg(), root, path);
}

// Works without a handle, so no access right and no denyOpen stands in the way of a test that sets
// up its data.
void SetValue(HKEY root, const std::wstring& path, const std::wstring& name, DWORD type,
              const std::vector<BYTE>& data) {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> guard(reg.lock);
  CreateLocked(reg, root, path);
  // CreateLocked has to run first: operator[] would also insert a missing key, but with no name
  // and without its parents.
  reg.keys[Resolve(reg, root, path.c_str())].values[detail::Lower(name)] = Value{name, type, data};
}

// The bytes are stored as they lie in memory, which on little-endian Windows makes 1 into 01 00 00
// 00.
void SetDword(HKEY root, const std::wstring& path, const std::wstring& name, DWORD value) {
  std::vector<BYTE> bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  SetValue(root, path, name, REG_DWORD, bytes);
}

// Makes the key if it is missing, since the refusal is stored in it; deleting the key therefore
// drops the refusal too. Passing ERROR_SUCCESS lifts it.
void DenyOpen(HKEY root, const std::wstring& path, LSTATUS error) {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> guard(reg.lock);
  CreateLocked(reg, root, path);
  reg.keys[Resolve(reg, root, path.c_str())].denyOpen = error;
}

void DenyDelete(HKEY root, const std::wstring& path, LSTATUS error) {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> guard(reg.lock);
  CreateLocked(reg, root, path);
  reg.keys[Resolve(reg, root, path.c_str())].denyDelete = error;
}

bool KeyExists(HKEY root, const std::wstring& path) {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> guard(reg.lock);
  // A key that refuses to be opened still counts as existing.
  return reg.keys.count(Resolve(reg, root, path.c_str())) != 0;
}

// Empty both when the key is missing and when only the value is. The data is copied under the
// lock, so the result stays valid whatever is written later.
std::optional<RegistryValue> GetValue(HKEY root, const std::wstring& path, const std::wstring& name) {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> guard(reg.lock);
  auto key = reg.keys.find(Resolve(reg, root, path.c_str()));
  if (key == reg.keys.end()) return std::nullopt;
  auto found = key->second.values.find(detail::Lower(name));
  if (found == key->second.values.end()) return std::nullopt;
  return RegistryValue{found->second.type, found->second.data};
}

std::vector<std::wstring> ValueNames(HKEY root, const std::wstring& path) {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> guard(reg.lock);
  std::vector<std::wstring> names;
  auto key = reg.keys.find(Resolve(reg, root, path.c_str()));
  if (key == reg.keys.end()) return names;
  // Ordered by the lower-case name but returned as spelled by the last write.
  for (const auto& entry : key->second.values) names.push_back(entry.second.name);
  return names;
}

std::vector<std::wstring> Subkeys(HKEY root, const std::wstring& path) {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> guard(reg.lock);
  std::vector<std::wstring> names;
  for (const std::wstring& child : ChildPaths(reg, Resolve(reg, root, path.c_str()))) {
    // The paths were read under this same lock, so operator[] finds each key and inserts none.
    names.push_back(reg.keys[child].name);
  }
  return names;
}

}  // namespace winsim::registry

using namespace winsim::detail;

extern "C" {

LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  // A failed open leaves no handle behind: the result is cleared first, as on Windows.
  if (phkResult) *phkResult = nullptr;
  // Comes before the lock and any change, so a call that is made to fail here leaves the registry
  // as it was.
  if (auto e = Enter("RegOpenKeyExW")) return static_cast<LSTATUS>(*e);
  Registry& reg = Reg();
  uintptr_t value;
  {
    std::lock_guard<std::mutex> guard(reg.lock);
    std::wstring full = Resolve(reg, hKey, lpSubKey);
    if (full.empty()) return ERROR_INVALID_HANDLE;
    auto found = reg.keys.find(full);
    if (found == reg.keys.end()) return ERROR_FILE_NOT_FOUND;
    if (found->second.denyOpen != ERROR_SUCCESS) return found->second.denyOpen;
    // The requested access is granted as asked and stored; RegSetValueExW and RegDeleteValueW
    // check it later.
    value = NewKeyHandle(reg, full, samDesired);
  }
  // Reached only on success, so each counted handle has an entry in `open` and is matched by one
  // Release in RegCloseKey.
  Acquire(winsim::resource::kRegistryKey);
  *phkResult = reinterpret_cast<HKEY>(value);
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired,
                               const SECURITY_ATTRIBUTES*, PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (auto e = Enter("RegCreateKeyExW")) return static_cast<LSTATUS>(*e);
  if (lpSubKey == nullptr || phkResult == nullptr) return ERROR_INVALID_PARAMETER;
  Registry& reg = Reg();
  uintptr_t value;
  {
    std::lock_guard<std::mutex> guard(reg.lock);
    std::wstring full = Resolve(reg, hKey, lpSubKey);
    if (full.empty()) return ERROR_INVALID_HANDLE;
    auto found = reg.keys.find(full);
    // Must be taken before CreateBelow, which would make the key exist and the disposition wrong.
    bool existed = found != reg.keys.end();
    if (existed && found->second.denyOpen != ERROR_SUCCESS) return found->second.denyOpen;
    if (!existed) {
      // Every missing key on the way is made, named as the caller spelled it.
      CreateBelow(reg, Resolve(reg, hKey, nullptr), lpSubKey);
    }
    // Tells about the last key of the path only: parents made on the way are not reported.
    if (lpdwDisposition) *lpdwDisposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    value = NewKeyHandle(reg, full, samDesired);
  }
  Acquire(winsim::resource::kRegistryKey);
  *phkResult = reinterpret_cast<HKEY>(value);
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  if (auto e = Enter("RegSetValueExW")) return static_cast<LSTATUS>(*e);
  Registry& reg = Reg();
  std::lock_guard<std::mutex> guard(reg.lock);
  auto handle = reg.open.find(reinterpret_cast<uintptr_t>(hKey));
  // Only opened handles are in this table, so a predefined root is refused here as well.
  if (handle == reg.open.end()) return ERROR_INVALID_HANDLE;
  if ((handle->second.access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
  auto key = reg.keys.find(handle->second.path);
  // The handle is still open, but its key was deleted in the meantime.
  if (key == reg.keys.end()) return ERROR_KEY_DELETED;
  if (lpData == nullptr && cbData != 0) return ERROR_NOACCESS;
  std::wstring name = lpValueName ? lpValueName : L"";
  // Null data with a count of 0 stores an empty value.
  std::vector<BYTE> data(lpData, lpData + (lpData ? cbData : 0));
  key->second.values[Lower(name)] = Value{name, dwType, std::move(data)};
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  if (auto e = Enter("RegDeleteValueW")) return static_cast<LSTATUS>(*e);
  Registry& reg = Reg();
  std::lock_guard<std::mutex> guard(reg.lock);
  auto handle = reg.open.find(reinterpret_cast<uintptr_t>(hKey));
  if (handle == reg.open.end()) return ERROR_INVALID_HANDLE;
  if ((handle->second.access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
  auto key = reg.keys.find(handle->second.path);
  if (key == reg.keys.end()) return ERROR_KEY_DELETED;
  // A null name stands for the empty one, the key's default value. Erasing nothing means that
  // there was no such value.
  return key->second.values.erase(Lower(lpValueName ? lpValueName : L"")) != 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

// Serves the usual two calls: one with null data to learn the size, one to fetch. For a REG_DWORD
// the first reports 4; a buffer of 2 bytes then gets ERROR_MORE_DATA and the size 4, with no data
// copied. The type is filled in each time.
LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                                LPDWORD lpcbData) {
  if (auto e = Enter("RegQueryValueExW")) return static_cast<LSTATUS>(*e);
  Registry& reg = Reg();
  std::lock_guard<std::mutex> guard(reg.lock);
  std::wstring full = Resolve(reg, hKey, nullptr);
  auto key = reg.keys.find(full);
  if (full.empty() || key == reg.keys.end()) return ERROR_INVALID_HANDLE;
  auto found = key->second.values.find(Lower(lpValueName ? lpValueName : L""));
  if (found == key->second.values.end()) return ERROR_FILE_NOT_FOUND;
  const Value& v = found->second;
  if (lpType) *lpType = v.type;
  auto size = static_cast<DWORD>(v.data.size());
  if (lpData == nullptr) {
    if (lpcbData) *lpcbData = size;
    return ERROR_SUCCESS;
  }
  if (lpcbData == nullptr) return ERROR_INVALID_PARAMETER;
  if (*lpcbData < size) {
    *lpcbData = size;
    return ERROR_MORE_DATA;
  }
  if (size) std::memcpy(lpData, v.data.data(), size);
  *lpcbData = size;
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD, LPWSTR, LPDWORD,
                             PFILETIME lpftLastWriteTime) {
  if (auto e = Enter("RegEnumKeyExW")) return static_cast<LSTATUS>(*e);
  Registry& reg = Reg();
  std::lock_guard<std::mutex> guard(reg.lock);
  std::wstring full = Resolve(reg, hKey, nullptr);
  if (full.empty() || !reg.keys.count(full)) return ERROR_INVALID_HANDLE;
  // The list is built anew on each call, so indexes shift when a subkey goes: after deleting index
  // 0 of a, b, c, index 0 is b. A loop that deletes while it counts up would skip keys.
  std::vector<std::wstring> children = ChildPaths(reg, full);
  if (dwIndex >= children.size()) return ERROR_NO_MORE_ITEMS;
  const std::wstring& name = reg.keys[children[dwIndex]].name;
  // On entry the count includes the terminating null, on return it does not: `Test` needs room for
  // 5 and reports 4.
  if (name.size() + 1 > *lpcchName) return ERROR_MORE_DATA;
  std::wmemcpy(lpName, name.c_str(), name.size() + 1);
  *lpcchName = static_cast<DWORD>(name.size());
  if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  if (auto e = Enter("RegDeleteKeyW")) return static_cast<LSTATUS>(*e);
  Registry& reg = Reg();
  std::lock_guard<std::mutex> guard(reg.lock);
  std::wstring full = Resolve(reg, hKey, lpSubKey);
  if (full.empty()) return ERROR_INVALID_HANDLE;
  auto found = reg.keys.find(full);
  if (found == reg.keys.end()) return ERROR_FILE_NOT_FOUND;
  // A scripted refusal is returned before the subkeys are looked at, so it wins over
  // ERROR_ACCESS_DENIED.
  if (found->second.denyDelete != ERROR_SUCCESS) return found->second.denyDelete;
  if (!ChildPaths(reg, full).empty()) return ERROR_ACCESS_DENIED;
  // Handles open on this key stay in `open` and must still be closed.
  reg.keys.erase(found);
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegCloseKey(HKEY hKey) {
  // Roots are not opened through the table or counted, so closing one changes nothing.
  if (RootName(hKey)) return ERROR_SUCCESS;
  Registry& reg = Reg();
  {
    std::lock_guard<std::mutex> guard(reg.lock);
    if (reg.open.erase(reinterpret_cast<uintptr_t>(hKey)) == 0) {
      RecordFault("RegCloseKey on a key that is not open");
      return ERROR_INVALID_HANDLE;
    }
  }
  // The handle is gone before Enter may report a failure, so a failed close still leaves no live
  // resource, and closing again would be recorded as a fault.
  Release(winsim::resource::kRegistryKey);
  if (auto e = Enter("RegCloseKey")) return static_cast<LSTATUS>(*e);
  return ERROR_SUCCESS;
}

}  // extern "C"
