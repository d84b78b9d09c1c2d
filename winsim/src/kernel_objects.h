// Kernel objects behind HANDLE values. Handles are small numbers, never pointers, so a
// closed or made-up handle is recognised instead of being dereferenced. All waitable
// state is guarded by one dispatcher lock, as in a kernel, so waits on several objects
// need no polling.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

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
  // Under the dispatcher lock: wakes the threads waiting for this object, and only them.
  void WakeWaiters() {
    for (std::condition_variable* waiter : waiters) waiter->notify_one();
  }
  const char* kind;
  // Under the dispatcher lock: one condition per waiting thread, so that a signal wakes
  // the threads that wait for this object instead of every waiting thread.
  std::vector<std::condition_variable*> waiters;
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

// Under the dispatcher lock (held by `guard`): waits until `satisfied` holds, woken by
// signals of the given objects only; false when `ms` (INFINITE: no limit) ran out first.
template <typename Predicate>
bool WaitForObjectsLocked(std::unique_lock<std::mutex>& guard, const std::vector<KernelObject*>& objects, DWORD ms,
                          Predicate satisfied) {
  std::condition_variable woken;
  for (KernelObject* object : objects) object->waiters.push_back(&woken);
  bool met = true;
  if (ms == INFINITE) {
    woken.wait(guard, satisfied);
  } else {
    met = woken.wait_for(guard, std::chrono::milliseconds(ms), satisfied);
  }
  for (KernelObject* object : objects) {
    auto& list = object->waiters;
    list.erase(std::find(list.begin(), list.end(), &woken));
  }
  return met;
}

// Under the dispatcher lock: sets or clears an event object's state in the same step as
// the caller's own bookkeeping, so no thread sees one without the other. False when the
// object is not an event.
bool SetEventStateLocked(KernelObject& object, bool signalled);

}  // namespace winsim::detail
