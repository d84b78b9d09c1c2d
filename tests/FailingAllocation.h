// Allocation failure on demand: replaces operator new and delete (single objects and
// arrays) in the test program that links FailingAllocation.cpp.
#pragma once

#include <cstddef>

// The next array allocation of at least `bytes`, on any thread, throws std::bad_alloc;
// the ones after it succeed again.
void FailNextArrayAllocation(std::size_t bytes);
// The next allocation of at least `bytes` on the calling thread, of a single object or
// an array, throws std::bad_alloc; the ones after it succeed again. Lets a test make one
// step of a routine fail while other threads allocate as usual.
void FailNextAllocationOnThisThread(std::size_t bytes);
