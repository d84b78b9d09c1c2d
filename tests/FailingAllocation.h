// Allocation failure on demand: replaces the array forms of operator new and delete in
// the test program that links FailingAllocation.cpp.
#pragma once

#include <cstddef>

// The next array allocation of at least `bytes` throws std::bad_alloc; the ones after
// it succeed again.
void FailNextArrayAllocation(std::size_t bytes);
