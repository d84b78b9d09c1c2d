// Allocation through malloc, with one failure when a test asks for it. Every form of
// operator new and delete without an alignment is replaced, so that allocation and
// release always meet.
#include "FailingAllocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// In both thresholds 0 means that no failure is armed. They are initialised at compile time, so
// allocations made before main also find 0. This one is atomic because any thread may use it up.
std::atomic<std::size_t> g_failArrayAtLeast{0};
thread_local std::size_t t_failAtLeast = 0;

void* AllocateBlock(std::size_t bytes) {
  if (t_failAtLeast != 0 && bytes >= t_failAtLeast) {
    // Disarmed before the throw, so that the allocations that follow succeed.
    t_failAtLeast = 0;
    throw std::bad_alloc();
  }
  // malloc(0) may return null, which would look like a failure here, so at least one byte is
  // requested.
  void* block = std::malloc(bytes ? bytes : 1);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void* AllocateArray(std::size_t bytes) {
  std::size_t threshold = g_failArrayAtLeast.load();
  // When several threads see the same threshold, the exchange lets only one of them reset it and
  // throw. The others allocate normally.
  if (threshold != 0 && bytes >= threshold && g_failArrayAtLeast.compare_exchange_strong(threshold, 0)) {
    throw std::bad_alloc();
  }
  // Arrays pass through AllocateBlock too, so the per-thread failure covers them as well.
  return AllocateBlock(bytes);
}

template <typename Allocate>
void* AllocateOrNull(Allocate allocate, std::size_t bytes) noexcept {
  // The nothrow operators are noexcept, so an exception that got past this point would end the
  // program.
  try {
    return allocate(bytes);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

void FailNextArrayAllocation(std::size_t bytes) { g_failArrayAtLeast = bytes; }
void FailNextAllocationOnThisThread(std::size_t bytes) { t_failAtLeast = bytes; }

void* operator new(std::size_t bytes) { return AllocateBlock(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return AllocateOrNull(AllocateBlock, bytes); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }

void* operator new[](std::size_t bytes) { return AllocateArray(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return AllocateOrNull(AllocateArray, bytes); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
