// Test control of the simulated registry: a tree of keys with values, where single keys
// can be made to refuse being opened or deleted.
#pragma once

#include <string>
#include <vector>

#include <windows.h>

namespace winsim::registry {

// Creates the key and every missing key above it.
void CreateKey(HKEY root, const std::wstring& path);
void SetValue(HKEY root, const std::wstring& path, const std::wstring& name, DWORD type,
              const std::vector<BYTE>& data);
void SetDword(HKEY root, const std::wstring& path, const std::wstring& name, DWORD value);
// Opening (or deleting) exactly this key fails with `error` from now on.
void DenyOpen(HKEY root, const std::wstring& path, LSTATUS error);
void DenyDelete(HKEY root, const std::wstring& path, LSTATUS error);
bool KeyExists(HKEY root, const std::wstring& path);
// Names of the key's direct subkeys in enumeration order.
std::vector<std::wstring> Subkeys(HKEY root, const std::wstring& path);

}  // namespace winsim::registry
