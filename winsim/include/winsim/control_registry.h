// Test control of the simulated registry: a tree of keys with values, where single keys
// can be made to refuse being opened or deleted.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <windows.h>

namespace winsim::registry {

struct RegistryValue {
  DWORD type;
  std::vector<BYTE> data;
  bool operator==(const RegistryValue& other) const { return type == other.type && data == other.data; }
};

// Creates the key and every missing key above it.
void CreateKey(HKEY root, const std::wstring& path);
void SetValue(HKEY root, const std::wstring& path, const std::wstring& name, DWORD type, const std::vector<BYTE>& data);
void SetDword(HKEY root, const std::wstring& path, const std::wstring& name, DWORD value);
// Opening (or deleting) exactly this key fails with `error` from now on.
void DenyOpen(HKEY root, const std::wstring& path, LSTATUS error);
void DenyDelete(HKEY root, const std::wstring& path, LSTATUS error);
bool KeyExists(HKEY root, const std::wstring& path);
// A value as it is stored now; empty when the key or the value is missing.
std::optional<RegistryValue> GetValue(HKEY root, const std::wstring& path, const std::wstring& name);
// Names of the key's values, in case-insensitive order.
std::vector<std::wstring> ValueNames(HKEY root, const std::wstring& path);
// Names of the key's direct subkeys in enumeration order.
std::vector<std::wstring> Subkeys(HKEY root, const std::wstring& path);

}  // namespace winsim::registry
