// Owner of an opened or created registry key.
#pragma once

#include <windows.h>

#include "UniqueResource.h"

struct RegistryKeyTraits {
  using Value = HKEY;
  static Value Invalid() { return nullptr; }
  static void Close(Value hKey) { RegCloseKey(hKey); }
};
using RegistryKey = UniqueResource<RegistryKeyTraits>;
