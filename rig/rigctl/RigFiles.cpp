/*
 * Finds files by the folder of the running program, so the result does not depend on the current
 * directory.
 */
#include "RigFiles.h"

#include <windows.h>

#include "../common/RigFailure.h"

namespace rig {

std::wstring CompanionFile(const wchar_t *name) {
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  Check(length > 0 && length < MAX_PATH, L"GetModuleFileNameW");
  std::wstring folder(path, length);
  // Keeps the last backslash, so the name can follow directly.
  folder.erase(folder.find_last_of(L'\\') + 1);
  return folder + name;
}

}  // namespace rig
