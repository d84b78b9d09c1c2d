#include "FileHash.h"

#include "SystemLibrary.h"

namespace {

constexpr WCHAR kLibrary[] = L"bcrypt.dll";
constexpr ULONG kDigestSize = 32;
// Read in large pieces: the programs are a few hundred KiB to a few MiB.
constexpr DWORD kReadSize = 1024 * 1024;

template <typename Function>
bool Bind(HMODULE hModule, const char* pszName, Function& pfnFunction) {
  FARPROC pfnExport = GetProcAddress(hModule, pszName);
  if (pfnExport == nullptr) return false;
  // Through the generic function pointer type, which converts to and from every other.
  pfnFunction = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(pfnExport));
  return true;
}

DWORD LastErrorOr(DWORD dwFallback) {
  DWORD dwError = GetLastError();
  return dwError != ERROR_SUCCESS ? dwError : dwFallback;
}

}  // namespace

CFileHasher::~CFileHasher() { Release(); }

void CFileHasher::Release() {
  if (m_hAlgorithm != nullptr) m_functions.pfnCloseAlgorithmProvider(m_hAlgorithm, 0);
  m_hAlgorithm = nullptr;
  m_functions = Functions{};
  m_library.reset();
}

DWORD CFileHasher::Open() {
  if (m_hAlgorithm != nullptr) return 0;
  LibraryModule library(LoadSystemLibrary(kLibrary));
  if (!library) return LastErrorOr(ERROR_MOD_NOT_FOUND);
  Functions functions{};
  HMODULE hModule = library.get();
  if (!Bind(hModule, "BCryptOpenAlgorithmProvider", functions.pfnOpenAlgorithmProvider) ||
      !Bind(hModule, "BCryptCloseAlgorithmProvider", functions.pfnCloseAlgorithmProvider) ||
      !Bind(hModule, "BCryptGetProperty", functions.pfnGetProperty) ||
      !Bind(hModule, "BCryptCreateHash", functions.pfnCreateHash) ||
      !Bind(hModule, "BCryptHashData", functions.pfnHashData) ||
      !Bind(hModule, "BCryptFinishHash", functions.pfnFinishHash) ||
      !Bind(hModule, "BCryptDestroyHash", functions.pfnDestroyHash)) {
    return LastErrorOr(ERROR_PROC_NOT_FOUND);
  }
  BCRYPT_ALG_HANDLE hAlgorithm = nullptr;
  NTSTATUS status = functions.pfnOpenAlgorithmProvider(&hAlgorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  if (!BCRYPT_SUCCESS(status)) return static_cast<DWORD>(status);
  DWORD cbObject = 0;
  ULONG cbResult = 0;
  status = functions.pfnGetProperty(hAlgorithm, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&cbObject),
                                    sizeof(cbObject), &cbResult, 0);
  if (!BCRYPT_SUCCESS(status)) {
    functions.pfnCloseAlgorithmProvider(hAlgorithm, 0);
    return static_cast<DWORD>(status);
  }
  m_cbHashObject = cbObject;
  m_functions = functions;
  m_hAlgorithm = hAlgorithm;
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
  BCRYPT_HASH_HANDLE hHash = nullptr;
  NTSTATUS status = m_functions.pfnCreateHash(m_hAlgorithm, &hHash, reinterpret_cast<PUCHAR>(hashObject.data()),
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
      status = m_functions.pfnFinishHash(hHash, result, kDigestSize, 0);
      if (!BCRYPT_SUCCESS(status)) dwError = static_cast<DWORD>(status);
      break;
    }
    status = m_functions.pfnHashData(hHash, buffer.data(), cbRead, 0);
    if (!BCRYPT_SUCCESS(status)) {
      dwError = static_cast<DWORD>(status);
      break;
    }
  }
  m_functions.pfnDestroyHash(hHash);
  if (dwError != 0) return false;
  static const WCHAR kDigits[] = L"0123456789abcdef";
  digest.clear();
  for (UCHAR byte : result) {
    digest += kDigits[byte >> 4];
    digest += kDigits[byte & 0xF];
  }
  return true;
}
