// The SHA-256 of files, through CNG: bcrypt.dll is no KnownDLL, so it is loaded from the
// system folder alone (LoadSystemLibrary) when the first file is hashed, and it and its
// provider are kept for the files that follow.
#pragma once

#include <windows.h>
#include <bcrypt.h>

#include <string>
#include <vector>

#include "ResourceHolders.h"

class CFileHasher {
 public:
  CFileHasher() = default;
  CFileHasher(const CFileHasher&) = delete;
  CFileHasher& operator=(const CFileHasher&) = delete;
  ~CFileHasher();

  // Lets the provider and the library go; a later file loads them again.
  void Release();

  // The file's SHA-256 as 64 lower-case hexadecimal digits; false with the Windows error
  // (or the CNG status) when the file cannot be read or hashed. One thread at a time.
  bool Sha256OfFile(const std::wstring& path, std::wstring& digest, DWORD& dwError);

 private:
  struct Functions {
    decltype(&BCryptOpenAlgorithmProvider) pfnOpenAlgorithmProvider;
    decltype(&BCryptCloseAlgorithmProvider) pfnCloseAlgorithmProvider;
    decltype(&BCryptGetProperty) pfnGetProperty;
    decltype(&BCryptCreateHash) pfnCreateHash;
    decltype(&BCryptHashData) pfnHashData;
    decltype(&BCryptFinishHash) pfnFinishHash;
    decltype(&BCryptDestroyHash) pfnDestroyHash;
  };

  // Loads the library and opens the provider unless that was done; the error otherwise.
  DWORD Open();

  LibraryModule m_library;
  Functions m_functions{};
  BCRYPT_ALG_HANDLE m_hAlgorithm = nullptr;
  DWORD m_cbHashObject = 0;
};
