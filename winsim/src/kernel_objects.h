// Kernel objects behind HANDLE values. Handles are small numbers, never pointers, so a
// closed or made-up handle is recognised instead of being dereferenced.
//
// Each waitable object keeps its state and its list of waiting threads under a lock of
// its own. A wait takes the locks of all its objects at once (in address order), so a
// wait on several objects sees one consistent state and needs no polling. A signal
// changes the state under the object's lock and wakes the waiting threads only after
// every lock it holds is released: a woken thread never runs into a lock that its
// signaller still holds.
//
// The dispatcher lock guards the simulated device's requests and their OVERLAPPED
// records. A completion takes an event's lock inside it, so that the record and the
// event change in one step for every caller that looks through the dispatcher lock.
#pragma once

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "winsim/kernel.h"

namespace winsim::detail {

// What a signal sets for one waiting thread, and the condition that thread sleeps on.
// Held by shared pointer: a signaller may deliver a wake-up after the wait has ended.
struct WaitBlock {
  std::mutex lock;
  std::condition_variable woken;
  bool signalled = false;
};

struct KernelObject {
  explicit KernelObject(const char* resourceKind) : kind(resourceKind) {}
  virtual ~KernelObject() = default;
  // Under the object's lock: whether a wait on it is satisfied, and what the wait
  // consumes (an auto-reset event resets itself).
  virtual bool IsSignalled() const { return false; }
  virtual void Consume() {}
  // Called when the last handle goes, before the object is dropped.
  virtual void OnClose() {}
  // For an object that lives in virtual time (a process): the whole of a wait on it
  // alone, which advances the virtual clock instead of waiting; called with no winsim
  // lock held. Empty for an object that real threads signal.
  virtual std::optional<DWORD> WaitInVirtualTime(DWORD /*ms*/) { return std::nullopt; }
  const char* kind;
  // Guards the object's waitable state and `waiters`.
  std::mutex lock;
  // The threads waiting for this object, so that a signal wakes them and only them.
  std::vector<std::shared_ptr<WaitBlock>> waiters;
};

// Wake-ups gathered while locks are held and delivered once they are released: declare
// it before the lock guards of the scope, and it delivers when the scope ends, after
// the guards have released their locks.
class PendingWakeups {
 public:
  PendingWakeups() = default;
  PendingWakeups(const PendingWakeups&) = delete;
  PendingWakeups& operator=(const PendingWakeups&) = delete;
  ~PendingWakeups() { Deliver(); }
  // Under the object's lock: every thread that waits for it is to be woken.
  void Collect(const KernelObject& object);
  // Wakes the collected threads; call with no winsim lock held.
  void Deliver();

 private:
  // A signal wakes few threads, mostly one: room for them without a heap allocation.
  std::array<std::shared_ptr<WaitBlock>, 4> m_first;
  size_t m_few = 0;
  std::vector<std::shared_ptr<WaitBlock>> m_more;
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

// Waits until one of the objects (or, with `waitAll`, all of them at once) is signalled,
// consumes what satisfied the wait and returns WAIT_OBJECT_0 plus the index of the first
// signalled object (0 for a wait for all); WAIT_TIMEOUT when `ms` (INFINITE: no limit)
// ran out first. Must be called with no winsim lock held.
DWORD WaitForObjects(const std::vector<KernelObject*>& objects, bool waitAll, DWORD ms);

// Sets or clears an event object's state under its lock; the threads that a set wakes
// go into `wakeups`. A caller that holds the dispatcher lock changes the event in the
// same step as its own bookkeeping. False when the object is not an event.
bool SetEventObjectState(KernelObject& object, bool signalled, PendingWakeups& wakeups);

// Moves the virtual clock on, as a wait in virtual time does; unlike Sleep it records
// no sleep and calls no sleep hook.
void AdvanceVirtualClock(ULONGLONG ms);

}  // namespace winsim::detail
