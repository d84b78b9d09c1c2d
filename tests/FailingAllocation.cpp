// Array allocation through malloc, with one failure when a test asks for it. Every
// array form is replaced, so that allocation and release always meet.
#include "FailingAllocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> g_failAtLeast{0};

void* Allocate(std::size_t bytes) {
  std::size_t threshold = g_failAtLeast.load();
  if (threshold != 0 && bytes >= threshold && g_failAtLeast.compare_exchange_strong(threshold, 0)) {
    throw std::bad_alloc();
  }
  void* block = std::malloc(bytes ? bytes : 1);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

void FailNextArrayAllocation(std::size_t bytes) { g_failAtLeast = bytes; }

void* operator new[](std::size_t bytes) { return Allocate(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
  try {
    return Allocate(bytes);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
