// CNG's hash functions, SHA-256 only (FIPS 180-4), with Windows' conventions: the
// caller provides the hash object's memory, a finished hash takes no more data, and
// every provider and hash handle is counted until it is closed or destroyed.
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <set>

#include "internal.h"
#include "winsim/control_bcrypt.h"
#include "winsim/control_module.h"

namespace {

struct Sha256State {
  uint32_t magic;  // marks a live hash object in the caller's memory
  uint32_t h[8];
  uint64_t length;  // bytes hashed so far
  uint8_t block[64];
  size_t filled;
  bool finished;
};
constexpr uint32_t kHashMagic = 0x48534148;  // "HASH"
constexpr ULONG kDigestSize = 32;

const uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

uint32_t RotateRight(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void Compress(Sha256State& s, const uint8_t* block) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i) {
    w[i] = (uint32_t(block[4 * i]) << 24) | (uint32_t(block[4 * i + 1]) << 16) | (uint32_t(block[4 * i + 2]) << 8) |
           uint32_t(block[4 * i + 3]);
  }
  for (int i = 16; i < 64; ++i) {
    uint32_t s0 = RotateRight(w[i - 15], 7) ^ RotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = RotateRight(w[i - 2], 17) ^ RotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = s.h[0], b = s.h[1], c = s.h[2], d = s.h[3], e = s.h[4], f = s.h[5], g = s.h[6], h = s.h[7];
  for (int i = 0; i < 64; ++i) {
    uint32_t t1 = h + (RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25)) + ((e & f) ^ (~e & g)) +
                  kRoundConstants[i] + w[i];
    uint32_t t2 = (RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  s.h[0] += a;
  s.h[1] += b;
  s.h[2] += c;
  s.h[3] += d;
  s.h[4] += e;
  s.h[5] += f;
  s.h[6] += g;
  s.h[7] += h;
}

void Absorb(Sha256State& s, const uint8_t* data, size_t size) {
  s.length += size;
  while (size > 0) {
    size_t take = std::min(size, sizeof(s.block) - s.filled);
    std::memcpy(s.block + s.filled, data, take);
    s.filled += take;
    data += take;
    size -= take;
    if (s.filled == sizeof(s.block)) {
      Compress(s, s.block);
      s.filled = 0;
    }
  }
}

struct Registry {
  std::mutex lock;
  std::set<void*> providers;
};

Registry& Live() {
  static Registry registry;
  return registry;
}

void ResetBcrypt() {
  std::lock_guard<std::mutex> guard(Live().lock);
  Live().providers.clear();
}
WINSIM_ON_RESET(ResetBcrypt);

// One provider object per open: its address is the handle.
struct Provider {
  uint32_t magic = 0x50524f56;  // "PROV"
};

bool IsProvider(void* handle) {
  std::lock_guard<std::mutex> guard(Live().lock);
  return Live().providers.count(handle) != 0;
}

Sha256State* HashOf(BCRYPT_HASH_HANDLE handle) {
  auto* state = static_cast<Sha256State*>(handle);
  if (state == nullptr || state->magic != kHashMagic) return nullptr;
  return state;
}

}  // namespace

namespace winsim::bcrypt {

void AddLibrary() {
  using module::ExportOf;
  module::AddSystemLibrary(
      L"bcrypt.dll",
      {ExportOf("BCryptOpenAlgorithmProvider", &BCryptOpenAlgorithmProvider),
       ExportOf("BCryptCloseAlgorithmProvider", &BCryptCloseAlgorithmProvider),
       ExportOf("BCryptGetProperty", &BCryptGetProperty), ExportOf("BCryptCreateHash", &BCryptCreateHash),
       ExportOf("BCryptHashData", &BCryptHashData), ExportOf("BCryptFinishHash", &BCryptFinishHash),
       ExportOf("BCryptDestroyHash", &BCryptDestroyHash)});
}

}  // namespace winsim::bcrypt

using namespace winsim::detail;

extern "C" {

NTSTATUS WINAPI BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* phAlgorithm, LPCWSTR pszAlgId, LPCWSTR, ULONG dwFlags) {
  if (auto e = Enter("BCryptOpenAlgorithmProvider")) return static_cast<NTSTATUS>(*e);
  if (phAlgorithm == nullptr || pszAlgId == nullptr || dwFlags != 0) return STATUS_INVALID_PARAMETER;
  if (std::wcscmp(pszAlgId, BCRYPT_SHA256_ALGORITHM) != 0) return STATUS_NOT_FOUND;
  auto* provider = new Provider();
  {
    std::lock_guard<std::mutex> guard(Live().lock);
    Live().providers.insert(provider);
  }
  Acquire(winsim::resource::kAlgorithmProvider);
  *phAlgorithm = provider;
  return STATUS_SUCCESS;
}

NTSTATUS WINAPI BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE hAlgorithm, ULONG) {
  if (auto e = Enter("BCryptCloseAlgorithmProvider")) return static_cast<NTSTATUS>(*e);
  {
    std::lock_guard<std::mutex> guard(Live().lock);
    if (Live().providers.erase(hAlgorithm) == 0) {
      RecordFault("BCryptCloseAlgorithmProvider on a handle that is not an open provider");
      return STATUS_INVALID_HANDLE;
    }
  }
  delete static_cast<Provider*>(hAlgorithm);
  Release(winsim::resource::kAlgorithmProvider);
  return STATUS_SUCCESS;
}

NTSTATUS WINAPI BCryptGetProperty(BCRYPT_HANDLE hObject, LPCWSTR pszProperty, PUCHAR pbOutput, ULONG cbOutput,
                                  ULONG* pcbResult, ULONG) {
  if (auto e = Enter("BCryptGetProperty")) return static_cast<NTSTATUS>(*e);
  if (!IsProvider(hObject) && HashOf(hObject) == nullptr) return STATUS_INVALID_HANDLE;
  if (pszProperty == nullptr || pcbResult == nullptr) return STATUS_INVALID_PARAMETER;
  DWORD value;
  if (std::wcscmp(pszProperty, BCRYPT_OBJECT_LENGTH) == 0) {
    value = sizeof(Sha256State);
  } else if (std::wcscmp(pszProperty, BCRYPT_HASH_LENGTH) == 0) {
    value = kDigestSize;
  } else {
    return STATUS_NOT_SUPPORTED;
  }
  *pcbResult = sizeof(value);
  if (pbOutput == nullptr || cbOutput < sizeof(value)) return STATUS_BUFFER_TOO_SMALL;
  std::memcpy(pbOutput, &value, sizeof(value));
  return STATUS_SUCCESS;
}

NTSTATUS WINAPI BCryptCreateHash(BCRYPT_ALG_HANDLE hAlgorithm, BCRYPT_HASH_HANDLE* phHash, PUCHAR pbHashObject,
                                 ULONG cbHashObject, PUCHAR, ULONG cbSecret, ULONG dwFlags) {
  if (auto e = Enter("BCryptCreateHash")) return static_cast<NTSTATUS>(*e);
  if (!IsProvider(hAlgorithm)) return STATUS_INVALID_HANDLE;
  if (phHash == nullptr || cbSecret != 0 || dwFlags != 0) return STATUS_INVALID_PARAMETER;
  // Vista has no memory of its own for the hash object: the caller must give it.
  if (pbHashObject == nullptr) {
    RecordFault("BCryptCreateHash without memory for the hash object, which Vista requires");
    return STATUS_INVALID_PARAMETER;
  }
  if (cbHashObject < sizeof(Sha256State)) return STATUS_BUFFER_TOO_SMALL;
  if (reinterpret_cast<uintptr_t>(pbHashObject) % alignof(Sha256State) != 0) {
    RecordFault("BCryptCreateHash with unaligned memory for the hash object");
    return STATUS_INVALID_PARAMETER;
  }
  auto* state = new (pbHashObject) Sha256State{};
  state->magic = kHashMagic;
  const uint32_t initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::memcpy(state->h, initial, sizeof(initial));
  Acquire(winsim::resource::kHash);
  *phHash = state;
  return STATUS_SUCCESS;
}

NTSTATUS WINAPI BCryptHashData(BCRYPT_HASH_HANDLE hHash, PUCHAR pbInput, ULONG cbInput, ULONG dwFlags) {
  if (auto e = Enter("BCryptHashData")) return static_cast<NTSTATUS>(*e);
  Sha256State* state = HashOf(hHash);
  if (state == nullptr) return STATUS_INVALID_HANDLE;
  if ((pbInput == nullptr && cbInput != 0) || dwFlags != 0 || state->finished) return STATUS_INVALID_PARAMETER;
  Absorb(*state, pbInput, cbInput);
  return STATUS_SUCCESS;
}

NTSTATUS WINAPI BCryptFinishHash(BCRYPT_HASH_HANDLE hHash, PUCHAR pbOutput, ULONG cbOutput, ULONG dwFlags) {
  if (auto e = Enter("BCryptFinishHash")) return static_cast<NTSTATUS>(*e);
  Sha256State* state = HashOf(hHash);
  if (state == nullptr) return STATUS_INVALID_HANDLE;
  if (pbOutput == nullptr || cbOutput != kDigestSize || dwFlags != 0 || state->finished) {
    return STATUS_INVALID_PARAMETER;
  }
  const uint64_t bits = state->length * 8;
  const uint8_t one = 0x80, zero = 0;
  Absorb(*state, &one, 1);
  while (state->filled != 56) Absorb(*state, &zero, 1);
  uint8_t lengthBytes[8];
  for (int i = 0; i < 8; ++i) lengthBytes[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  Absorb(*state, lengthBytes, 8);
  for (int i = 0; i < 8; ++i) {
    pbOutput[4 * i] = static_cast<UCHAR>(state->h[i] >> 24);
    pbOutput[4 * i + 1] = static_cast<UCHAR>(state->h[i] >> 16);
    pbOutput[4 * i + 2] = static_cast<UCHAR>(state->h[i] >> 8);
    pbOutput[4 * i + 3] = static_cast<UCHAR>(state->h[i]);
  }
  state->finished = true;
  return STATUS_SUCCESS;
}

NTSTATUS WINAPI BCryptDestroyHash(BCRYPT_HASH_HANDLE hHash) {
  if (auto e = Enter("BCryptDestroyHash")) return static_cast<NTSTATUS>(*e);
  Sha256State* state = HashOf(hHash);
  if (state == nullptr) {
    RecordFault("BCryptDestroyHash on a handle that is not a live hash");
    return STATUS_INVALID_HANDLE;
  }
  state->magic = 0;
  Release(winsim::resource::kHash);
  return STATUS_SUCCESS;
}

}  // extern "C"
