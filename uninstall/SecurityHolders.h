// Owners of the handles and blocks that the log folder's checks take: a folder or file
// handle, the process token, and a block that the system allocated for the caller.
#pragma once

#include <windows.h>

#include "UniqueResource.h"

struct FileHandleTraits {
  using Value = HANDLE;
  static Value Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(Value hFile) { CloseHandle(hFile); }
};
using FileHandle = UniqueResource<FileHandleTraits>;

struct TokenHandleTraits {
  using Value = HANDLE;
  static Value Invalid() { return nullptr; }
  static void Close(Value hToken) { CloseHandle(hToken); }
};
using TokenHandle = UniqueResource<TokenHandleTraits>;

struct LocalMemoryTraits {
  using Value = PSECURITY_DESCRIPTOR;
  static Value Invalid() { return nullptr; }
  static void Close(Value pMemory) { LocalFree(pMemory); }
};
using LocalSecurityDescriptor = UniqueResource<LocalMemoryTraits>;
