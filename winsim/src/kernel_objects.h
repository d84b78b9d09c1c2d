// Kernel objects behind HANDLE values. Handles are small numbers, never pointers, so a
// closed or made-up handle is recognised instead of being dereferenced. All waitable
// state is guarded by one dispatcher lock, as in a kernel, so waits on several objects
// need no polling.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "winsim/kernel.h"

namespace winsim::detail {

struct KernelObject {
  explicit KernelObject(const char* resourceKind) : kind(resourceKind) {}
  virtual ~KernelObject() = default;
  // Under the dispatcher lock: whether a wait on it is satisfied, and what the wait
  // consumes (an auto-reset event resets itself).
  virtual bool IsSignalled() const { return false; }
  virtual void Consume() {}
  // Called when the last handle goes, before the object is dropped.
  virtual void OnClose() {}
  const char* kind;
};

std::mutex& DispatcherLock();
std::condition_variable& DispatcherSignal();

// Inserts an object and counts it as a live resource of its kind.
HANDLE InsertObject(std::shared_ptr<KernelObject> object);
// Null for a handle that is not open; records no fault by itself.
std::shared_ptr<KernelObject> LookupObject(HANDLE handle);
template <typename T>
std::shared_ptr<T> Lookup(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupObject(handle));
}
// Whether the handle value was handed out once and has been closed since.
bool WasClosed(HANDLE handle);

}  // namespace winsim::detail
