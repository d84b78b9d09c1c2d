/*
 * Puts a 16-byte header before each heap block; allocation stamps it live, and freeing requires
 * that stamp before it releases header and block together.
 */
#include "WlanMemory.h"

#include <cstdint>

namespace rig {
namespace {

constexpr std::uint64_t kLiveBlock = 0x6B636F6C4269674EULL;   // stamped on a block handed out
constexpr std::uint64_t kFreedBlock = 0x6465657246676952ULL;  // stamped on a block as it is freed

struct alignas(16) BlockHeader {
  std::uint64_t magic;
  std::uint64_t size;
};

}  // namespace

void *AllocateWlanMemory(DWORD size) {
  // A size of 0 still yields a non-null block, since the header takes 16 bytes.
  auto *header = static_cast<BlockHeader *>(
      HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(BlockHeader) + static_cast<SIZE_T>(size)));
  if (header == nullptr) return nullptr;
  header->magic = kLiveBlock;
  header->size = size;
  // Steps over one header: an allocation at 0x1000 gives the caller 0x1010.
  return header + 1;
}

bool FreeWlanMemory(void *block) {
  if (block == nullptr || reinterpret_cast<std::uintptr_t>(block) % alignof(BlockHeader) != 0) return false;
  BlockHeader *header = static_cast<BlockHeader *>(block) - 1;
  if (header->magic != kLiveBlock) return false;
  header->magic = kFreedBlock;
  HeapFree(GetProcessHeap(), 0, header);
  return true;
}

}  // namespace rig
