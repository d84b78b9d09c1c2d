#include "FileHash.h"

#include "SystemLibrary.h"

namespace {

constexpr WCHAR kLibrary[] = L"bcrypt.dll";
constexpr ULONG kDigestSize = 32;
// Read in large pieces: the programs are a few hundred KiB to a few MiB.
constexpr DWORD kReadSize = 1024 * 1024;

DWORD LastErrorOr(DWORD dwFallback) {
  DWORD dwError = GetLastError();
  return dwError != ERROR_SUCCESS ? dwError : dwFallback;
}

}  // namespace

void CFileHasher::Release() {
  m_algorithm.reset();
  m_functions = CngFunctions{};
  m_library.reset();
}

DWORD CFileHasher::Open() {
  if (m_algorithm) return 0;
  LibraryModule library(LoadSystemLibrary(kLibrary));
  if (!library) return LastErrorOr(ERROR_MOD_NOT_FOUND);
  CngFunctions functions{};
  HMODULE hModule = library.get();
  if (!BindFunction(hModule, "BCryptOpenAlgorithmProvider", functions.pfnOpenAlgorithmProvider) ||
      !BindFunction(hModule, "BCryptCloseAlgorithmProvider", functions.pfnCloseAlgorithmProvider) ||
      !BindFunction(hModule, "BCryptGetProperty", functions.pfnGetProperty) ||
      !BindFunction(hModule, "BCryptCreateHash", functions.pfnCreateHash) ||
      !BindFunction(hModule, "BCryptHashData", functions.pfnHashData) ||
      !BindFunction(hModule, "BCryptFinishHash", functions.pfnFinishHash) ||
      !BindFunction(hModule, "BCryptDestroyHash", functions.pfnDestroyHash)) {
    return LastErrorOr(ERROR_PROC_NOT_FOUND);
  }
  CngAlgorithm algorithm(nullptr, &functions);
  NTSTATUS status = functions.pfnOpenAlgorithmProvider(algorithm.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  if (!BCRYPT_SUCCESS(status)) return static_cast<DWORD>(status);
  DWORD cbObject = 0;
  ULONG cbResult = 0;
  status = functions.pfnGetProperty(algorithm.get(), BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&cbObject),
                                    sizeof(cbObject), &cbResult, 0);
  if (!BCRYPT_SUCCESS(status)) return static_cast<DWORD>(status);
  m_cbHashObject = cbObject;
  m_functions = functions;
  // From here on released through the member's copy of the functions.
  m_algorithm = CngAlgorithm(algorithm.release(), &m_functions);
  m_library = std::move(library);
  return 0;
}

bool CFileHasher::Sha256OfFile(const std::wstring& path, std::wstring& digest, DWORD& dwError) {
  dwError = 0;
  dwError = Open();
  if (dwError != 0) return false;
  FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) {
    dwError = LastErrorOr(ERROR_OPEN_FAILED);
    return false;
  }
  // The hash's state (Vista wants its memory from the caller), in 8-byte units for its
  // alignment, and the pieces read.
  std::vector<ULONGLONG> hashObject((m_cbHashObject + sizeof(ULONGLONG) - 1) / sizeof(ULONGLONG), 0);
  std::vector<BYTE> buffer(kReadSize);
  // Destroyed before the memory it works in.
  CngHash hash(nullptr, &m_functions);
  NTSTATUS status =
      m_functions.pfnCreateHash(m_algorithm.get(), hash.put(), reinterpret_cast<PUCHAR>(hashObject.data()),
                                static_cast<ULONG>(hashObject.size() * sizeof(ULONGLONG)), nullptr, 0, 0);
  if (!BCRYPT_SUCCESS(status)) {
    dwError = static_cast<DWORD>(status);
    return false;
  }
  UCHAR result[kDigestSize] = {};
  for (;;) {
    DWORD cbRead = 0;
    if (!ReadFile(file.get(), buffer.data(), kReadSize, &cbRead, nullptr)) {
      dwError = LastErrorOr(ERROR_READ_FAULT);
      break;
    }
    if (cbRead == 0) {
      status = m_functions.pfnFinishHash(hash.get(), result, kDigestSize, 0);
      if (!BCRYPT_SUCCESS(status)) dwError = static_cast<DWORD>(status);
      break;
    }
    status = m_functions.pfnHashData(hash.get(), buffer.data(), cbRead, 0);
    if (!BCRYPT_SUCCESS(status)) {
      dwError = static_cast<DWORD>(status);
      break;
    }
  }
  hash.reset();
  if (dwError != 0) return false;
  static const WCHAR kDigits[] = L"0123456789abcdef";
  digest.clear();
  for (UCHAR byte : result) {
    digest += kDigits[byte >> 4];
    digest += kDigits[byte & 0xF];
  }
  return true;
}
