// The SHA-256 of files, through CNG: bcrypt.dll is no KnownDLL, so it is loaded from the
// system folder alone (LoadSystemLibrary) when the first file is hashed, and it and its
// provider are kept for the files that follow.
#pragma once

#include <windows.h>
#include <bcrypt.h>

#include <string>
#include <vector>

#include "ResourceHolders.h"

// CNG's functions, bound from the system folder's bcrypt.dll.
struct CngFunctions {
  decltype(&BCryptOpenAlgorithmProvider) pfnOpenAlgorithmProvider;
  decltype(&BCryptCloseAlgorithmProvider) pfnCloseAlgorithmProvider;
  decltype(&BCryptGetProperty) pfnGetProperty;
  decltype(&BCryptCreateHash) pfnCreateHash;
  decltype(&BCryptHashData) pfnHashData;
  decltype(&BCryptFinishHash) pfnFinishHash;
  decltype(&BCryptDestroyHash) pfnDestroyHash;
};

// The provider and a hash, each released through the bound functions it was made with.
inline void CloseCngAlgorithm(const CngFunctions* pFunctions, BCRYPT_ALG_HANDLE hAlgorithm) {
  pFunctions->pfnCloseAlgorithmProvider(hAlgorithm, 0);
}
inline void DestroyCngHash(const CngFunctions* pFunctions, BCRYPT_HASH_HANDLE hHash) {
  pFunctions->pfnDestroyHash(hHash);
}
using CngAlgorithm =
    UniqueResource<BCRYPT_ALG_HANDLE, CloseCngAlgorithm, NullResource<BCRYPT_ALG_HANDLE>, const CngFunctions*>;
using CngHash =
    UniqueResource<BCRYPT_HASH_HANDLE, DestroyCngHash, NullResource<BCRYPT_HASH_HANDLE>, const CngFunctions*>;

class CFileHasher {
 public:
  CFileHasher() = default;
  CFileHasher(const CFileHasher&) = delete;
  CFileHasher& operator=(const CFileHasher&) = delete;
  ~CFileHasher() = default;

  // Lets the provider and the library go; a later file loads them again.
  void Release();

  // The file's SHA-256 as 64 lower-case hexadecimal digits; false with the Windows error
  // (or the CNG status) when the file cannot be read or hashed. One thread at a time.
  bool Sha256OfFile(const std::wstring& path, std::wstring& digest, DWORD& dwError);

 private:
  // Loads the library and opens the provider unless that was done; the error otherwise.
  DWORD Open();

  // Released in the reverse order: the provider, then the library its functions are in.
  LibraryModule m_library;
  CngFunctions m_functions{};
  CngAlgorithm m_algorithm;
  DWORD m_cbHashObject = 0;
};
