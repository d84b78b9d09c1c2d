// kernel32: last error, handles, events, critical sections, threads, virtual sleeps,
// local memory and the string helpers.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "internal.h"
#include "kernel_objects.h"
#include "winsim/errors.h"

namespace winsim::detail {
namespace {

// The last error belongs to the calling thread, so a failure on one thread does not disturb what
// GetLastError reports on another.
thread_local DWORD t_lastError = 0;

// Looked up by every call on a handle, changed only when handles are made and closed.
struct HandleTable {
  // Lookups share this lock; InsertObject, CloseHandle and ResetKernel take it exclusively.
  std::shared_mutex lock;
  std::map<uintptr_t, std::shared_ptr<KernelObject>> open;
  // Keeps a closed handle's value so that a second close is reported as such and not as an invalid
  // handle.
  std::set<uintptr_t> closed;
  // Grows by 4 for each insertion and is not set back by ResetKernel, so a stale handle cannot
  // come to name a newer object.
  uintptr_t next = 0x100;
};

HandleTable& Handles() {
  static HandleTable table;
  return table;
}

// A set event stays signalled until it is reset or, with auto-reset, until a wait consumes it.
// Setting it twice before a wait leaves one signal, not two, because the state is a flag and not a
// count.
struct EventObject : KernelObject {
  EventObject(bool manual, bool initial) : KernelObject(resource::kEvent), manualReset(manual), signalled(initial) {}
  bool IsSignalled() const override { return signalled; }
  void Consume() override {
    if (!manualReset) signalled = false;
  }
  bool manualReset;
  bool signalled;
};

// Consume is not overridden, so once `finished` is set every later wait on the thread succeeds
// too.
struct ThreadObject : KernelObject {
  ThreadObject() : KernelObject(resource::kThread) {}
  bool IsSignalled() const override { return finished; }
  bool finished = false;
  DWORD exitCode = STILL_ACTIVE;
};

// The locks of a wait's objects, each object once, taken in address order so that waits
// that share objects cannot deadlock. The sorted list lives in a buffer that the thread
// keeps from one wait to the next (a thread makes one wait at a time).
class ObjectLocks {
 public:
  // Given {B, A, B} with A at the lower address, the list becomes {A, B}. The duplicate must go
  // because a thread may not lock a std::mutex that it already holds.
  explicit ObjectLocks(const std::vector<KernelObject*>& objects) : m_objects(SortedBuffer()) {
    m_objects.assign(objects.begin(), objects.end());
    // std::less gives a total order even for pointers to unrelated objects, which the built-in
    // comparison does not promise.
    std::sort(m_objects.begin(), m_objects.end(), std::less<KernelObject*>());
    m_objects.erase(std::unique(m_objects.begin(), m_objects.end()), m_objects.end());
    Lock();
  }
  ~ObjectLocks() {
    // WaitForObjects releases the locks while it sleeps, so the flag tells whether there is
    // anything left to unlock here.
    if (m_held) Unlock();
  }
  ObjectLocks(const ObjectLocks&) = delete;
  ObjectLocks& operator=(const ObjectLocks&) = delete;
  void Lock() {
    for (KernelObject* object : m_objects) object->lock.lock();
    m_held = true;
  }
  void Unlock() {
    for (auto it = m_objects.rbegin(); it != m_objects.rend(); ++it) (*it)->lock.unlock();
    m_held = false;
  }
  // Valid while the locks are released too: the list stays the same from construction to
  // destruction, so a wait registers with and leaves the same objects.
  const std::vector<KernelObject*>& Distinct() const { return m_objects; }

 private:
  static std::vector<KernelObject*>& SortedBuffer() {
    thread_local std::vector<KernelObject*> buffer;
    return buffer;
  }

  // Refers to the thread's one buffer, so a second ObjectLocks alive on the same thread would
  // overwrite the first one's list.
  std::vector<KernelObject*>& m_objects;
  bool m_held = false;
};

// One wait block per thread, used by every wait the thread makes. A wake-up that comes
// late, from a signal of an earlier wait, only makes the current wait look again.
const std::shared_ptr<WaitBlock>& ThisThreadsWaitBlock() {
  thread_local const std::shared_ptr<WaitBlock> block = std::make_shared<WaitBlock>();
  return block;
}

// Under the objects' locks: the index of the first signalled object, or 0 when the wait
// is for all and all are signalled; -1 when the wait is not satisfied.
int SatisfiedIndex(const std::vector<KernelObject*>& objects, bool waitAll) {
  if (waitAll) {
    for (KernelObject* o : objects) {
      if (!o->IsSignalled()) return -1;
    }
    return 0;
  }
  for (size_t i = 0; i < objects.size(); ++i) {
    if (objects[i]->IsSignalled()) return static_cast<int>(i);
  }
  return -1;
}

struct ThreadList {
  std::mutex lock;
  std::vector<std::thread> threads;
};

ThreadList& Threads() {
  static ThreadList list;
  return list;
}

// Not set back by Reset, so a thread id is not given out again after one.
std::atomic<DWORD> g_nextThreadId{1000};
thread_local DWORD t_threadId = 0;

struct Clock {
  std::mutex lock;
  std::vector<DWORD> sleeps;
  std::vector<DWORD> waitTimeouts;  // the finite time-outs given to waits, in order
  // Moved by Sleep and AdvanceVirtualClock. A wait that blocks in WaitForObjects runs on real time
  // and leaves it alone.
  ULONGLONG now = 0;
  std::function<void(unsigned, DWORD)> hook;
};

Clock& TheClock() {
  static Clock clock;
  return clock;
}

struct LocalHeap {
  std::mutex lock;
  std::set<void*> blocks;
};

LocalHeap& Heap() {
  static LocalHeap heap;
  return heap;
}

// Threads are joined before anything is cleared, because until they end they may still use
// handles, the clock and local memory. The thread list has its own scope, so its lock is released
// before the next one is taken.
void ResetKernel() {
  {
    ThreadList& list = Threads();
    std::lock_guard<std::mutex> guard(list.lock);
    // Waits for as long as the thread runs, so whatever a thread blocks on must be signalled
    // before Reset.
    for (std::thread& t : list.threads) t.join();
    list.threads.clear();
  }
  {
    HandleTable& table = Handles();
    std::lock_guard<std::shared_mutex> guard(table.lock);
    table.open.clear();
    table.closed.clear();
  }
  {
    Clock& clock = TheClock();
    std::lock_guard<std::mutex> guard(clock.lock);
    clock.sleeps.clear();
    clock.waitTimeouts.clear();
    clock.now = 0;
    clock.hook = nullptr;
  }
  {
    LocalHeap& heap = Heap();
    std::lock_guard<std::mutex> guard(heap.lock);
    for (void* block : heap.blocks) std::free(block);
    heap.blocks.clear();
  }
}
WINSIM_ON_RESET(ResetKernel);

}  // namespace

// Fills the fixed slots first and continues where an earlier Collect stopped: six waiters put four
// blocks in m_first and two in m_more. The shared pointers are copied, so a block outlives a wait
// that ends, or a thread that exits, before delivery.
void PendingWakeups::Collect(const KernelObject& object) {
  for (const std::shared_ptr<WaitBlock>& block : object.waiters) {
    if (m_few < m_first.size()) {
      m_first[m_few++] = block;
    } else {
      m_more.push_back(block);
    }
  }
}

namespace {

// The flag is set under the block's lock, so the waiter cannot check it, find it false and then
// miss the notification. The reset drops the reference and leaves the slot empty.
void Wake(std::shared_ptr<WaitBlock>& block) {
  {
    std::lock_guard<std::mutex> guard(block->lock);
    block->signalled = true;
  }
  block->woken.notify_one();
  block.reset();
}

}  // namespace

// Leaves both stores empty, so the destructor finds nothing to do after an explicit call and the
// object can collect again.
void PendingWakeups::Deliver() {
  for (size_t i = 0; i < m_few; ++i) Wake(m_first[i]);
  for (std::shared_ptr<WaitBlock>& block : m_more) Wake(block);
  m_few = 0;
  m_more.clear();
}

// Each round looks at the objects with all their locks held, and sleeps on the thread's wait block
// with the locks released. A wake-up is a hint to look again, not a grant: if two threads wait on
// one auto-reset event, a set wakes both, the first to lock it consumes the signal, and the other
// finds it cleared and sleeps on.
DWORD WaitForObjects(const std::vector<KernelObject*>& objects, bool waitAll, DWORD ms) {
  // Fixed once, so rounds that wake without success do not lengthen the wait. With INFINITE the
  // value is not used.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms == INFINITE ? 0 : ms);
  ObjectLocks locks(objects);
  std::shared_ptr<WaitBlock> block;
  bool timedOut = false;
  for (;;) {
    const int index = SatisfiedIndex(objects, waitAll);
    // The state is looked at before the time-out is considered, so a wait of 0 ms still takes a
    // signalled object, and so does a wait whose time ran out just as the signal came.
    if (index >= 0 || ms == 0 || timedOut) {
      if (index >= 0) {
        if (waitAll) {
          for (KernelObject* o : objects) o->Consume();
        } else {
          objects[static_cast<size_t>(index)]->Consume();
        }
      }
      // Unset when the first look settled the wait, since the thread was not registered anywhere
      // then. Otherwise the block must leave every list while the locks are held, or later signals
      // would go on waking this thread.
      if (block) {
        for (KernelObject* o : locks.Distinct())
          o->waiters.erase(std::find(o->waiters.begin(), o->waiters.end(), block));
      }
      return index >= 0 ? WAIT_OBJECT_0 + static_cast<DWORD>(index) : WAIT_TIMEOUT;
    }
    if (!block) {
      block = ThisThreadsWaitBlock();
      // Registered under the same locks as the failed look, so no signal can fall between looking
      // and registering. Going through the distinct objects puts the block in each list once,
      // which the single erase above relies on.
      for (KernelObject* o : locks.Distinct()) o->waiters.push_back(block);
    }
    // Cleared while the objects are locked: a signal from here on comes after it.
    {
      std::lock_guard<std::mutex> guard(block->lock);
      block->signalled = false;
    }
    locks.Unlock();
    {
      std::unique_lock<std::mutex> guard(block->lock);
      if (ms == INFINITE) {
        block->woken.wait(guard, [&] { return block->signalled; });
      } else {
        // wait_until returns the predicate's value, so `timedOut` means that no signal had come by
        // the deadline. The loop then locks and looks one last time before it gives up.
        timedOut = !block->woken.wait_until(guard, deadline, [&] { return block->signalled; });
      }
    }
    locks.Lock();
  }
}

std::mutex& DispatcherLock() {
  static std::mutex lock;
  return lock;
}

std::condition_variable& DispatcherSignal() {
  static std::condition_variable signal;
  return signal;
}

// Handle values run 0x100, 0x104, 0x108 and so on. The table's reference keeps the object alive
// until CloseHandle or Reset, and the caller may keep one of its own.
HANDLE InsertObject(std::shared_ptr<KernelObject> object) {
  Acquire(object->kind);
  HandleTable& table = Handles();
  std::lock_guard<std::shared_mutex> guard(table.lock);
  uintptr_t value = table.next;
  table.next += 4;
  table.open[value] = std::move(object);
  return reinterpret_cast<HANDLE>(value);
}

// The returned reference keeps the object alive even if another thread closes the handle right
// after the lookup.
std::shared_ptr<KernelObject> LookupObject(HANDLE handle) {
  HandleTable& table = Handles();
  std::shared_lock<std::shared_mutex> guard(table.lock);
  auto found = table.open.find(reinterpret_cast<uintptr_t>(handle));
  return found == table.open.end() ? nullptr : found->second;
}

bool WasClosed(HANDLE handle) {
  HandleTable& table = Handles();
  std::shared_lock<std::shared_mutex> guard(table.lock);
  return table.closed.count(reinterpret_cast<uintptr_t>(handle)) != 0;
}

void AdvanceVirtualClock(ULONGLONG ms) {
  Clock& clock = TheClock();
  std::lock_guard<std::mutex> guard(clock.lock);
  clock.now += ms;
}

// The waiters are collected under the same lock that guards the state, and the caller's `wakeups`
// delivers them after this function has released it. Clearing an event wakes nobody.
bool SetEventObjectState(KernelObject& object, bool signalled, PendingWakeups& wakeups) {
  auto* event = dynamic_cast<EventObject*>(&object);
  if (event == nullptr) return false;
  std::lock_guard<std::mutex> guard(event->lock);
  event->signalled = signalled;
  if (signalled) wakeups.Collect(*event);
  return true;
}

}  // namespace winsim::detail

namespace winsim {

std::vector<DWORD> Sleeps() {
  detail::Clock& clock = detail::TheClock();
  std::lock_guard<std::mutex> guard(clock.lock);
  return clock.sleeps;
}

std::vector<DWORD> WaitTimeouts() {
  detail::Clock& clock = detail::TheClock();
  std::lock_guard<std::mutex> guard(clock.lock);
  return clock.waitTimeouts;
}

ULONGLONG VirtualTimeMs() {
  detail::Clock& clock = detail::TheClock();
  std::lock_guard<std::mutex> guard(clock.lock);
  return clock.now;
}

// Replaces the earlier hook; an empty function removes it. A Sleep already under way may still
// call the old one, because it works on a copy.
void OnSleep(std::function<void(unsigned, DWORD)> hook) {
  detail::Clock& clock = detail::TheClock();
  std::lock_guard<std::mutex> guard(clock.lock);
  clock.hook = std::move(hook);
}

}  // namespace winsim

using namespace winsim::detail;

extern "C" {

DWORD WINAPI GetLastError() { return t_lastError; }
void WINAPI SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }

// A planned failure returns before the table is touched, so the handle stays open and still counts
// as held.
BOOL WINAPI CloseHandle(HANDLE hObject) {
  if (auto e = Enter("CloseHandle")) {
    SetLastError(*e);
    return FALSE;
  }
  std::shared_ptr<KernelObject> object;
  {
    HandleTable& table = Handles();
    std::lock_guard<std::shared_mutex> guard(table.lock);
    auto value = reinterpret_cast<uintptr_t>(hObject);
    auto found = table.open.find(value);
    if (found == table.open.end()) {
      table.closed.count(value) ? RecordFault("CloseHandle on a closed handle")
                                : RecordFault("CloseHandle on an invalid handle");
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    object = found->second;
    table.open.erase(found);
    table.closed.insert(value);
  }
  // Runs after the table lock is released, so OnClose may use handles itself. A wait in progress
  // has its own reference, so the object may outlive this call.
  object->OnClose();
  Release(object->kind);
  return TRUE;
}

// The name and the security attributes are ignored: two calls with the same name make two separate
// events.
HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR) {
  if (auto e = Enter("CreateEventW")) {
    SetLastError(*e);
    return nullptr;
  }
  return InsertObject(std::make_shared<EventObject>(bManualReset != FALSE, bInitialState != FALSE));
}

static BOOL SetEventState(const char* api, HANDLE hEvent, bool state) {
  if (auto e = Enter(api)) {
    SetLastError(*e);
    return FALSE;
  }
  std::shared_ptr<KernelObject> object = LookupObject(hEvent);
  // Declared after `object`, so it is destroyed first: the wake-ups go out before this call lets
  // go of the event.
  PendingWakeups wakeups;
  if (!object || !SetEventObjectState(*object, state, wakeups)) {
    RecordFault(std::string(api) + " on a handle that is not an open event");
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI SetEvent(HANDLE hEvent) { return SetEventState("SetEvent", hEvent, true); }
BOOL WINAPI ResetEvent(HANDLE hEvent) { return SetEventState("ResetEvent", hEvent, false); }

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  // Enter is left to the callee, which counts a wait on one handle under this function's name;
  // calling it here too would count the wait twice.
  return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}

DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
  if (auto e = Enter(nCount == 1 ? "WaitForSingleObject" : "WaitForMultipleObjects")) {
    SetLastError(*e);
    return WAIT_FAILED;
  }
  // Recorded before the handles are checked, so a wait that then fails on a closed handle is
  // listed too, while one that fails by plan is not.
  if (dwMilliseconds != INFINITE) {
    Clock& clock = TheClock();
    std::lock_guard<std::mutex> guard(clock.lock);
    clock.waitTimeouts.push_back(dwMilliseconds);
  }
  // Held for the whole wait, so that a handle closed meanwhile does not take its object
  // away, and let go when it ends. Kept by the thread from one wait to the next, so that
  // a wait allocates nothing once the thread has waited on as many objects before.
  thread_local std::vector<std::shared_ptr<KernelObject>> t_held;
  thread_local std::vector<KernelObject*> t_objects;
  // Clears the thread's lists on every way out, including the return for a handle that is not open
  // after some were already added.
  struct LetGo {
    ~LetGo() {
      t_held.clear();
      t_objects.clear();
    }
  } letGo;
  for (DWORD i = 0; i < nCount; ++i) {
    auto object = LookupObject(lpHandles[i]);
    if (!object) {
      RecordFault("wait on a handle that is not open");
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    t_objects.push_back(object.get());
    t_held.push_back(std::move(object));
  }
  // Virtual time applies to a wait on a single object; among several, the object is treated like
  // any other and judged by IsSignalled.
  if (nCount == 1) {
    if (auto result = t_objects[0]->WaitInVirtualTime(dwMilliseconds)) return *result;
  }
  return WaitForObjects(t_objects, bWaitAll != FALSE, dwMilliseconds);
}

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  // The function returns nothing, so a planned failure cannot be passed on and the section is set
  // up regardless.
  Enter("InitializeCriticalSection");
  lpCriticalSection->Impl = new std::recursive_mutex();
  Acquire(winsim::resource::kCriticalSection);
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  // Recursive, as on Windows: the owning thread may enter again, and must leave once for each
  // entry.
  static_cast<std::recursive_mutex*>(lpCriticalSection->Impl)->lock();
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  static_cast<std::recursive_mutex*>(lpCriticalSection->Impl)->unlock();
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  if (lpCriticalSection->Impl == nullptr) {
    RecordFault("DeleteCriticalSection on a deleted critical section");
    return;
  }
  delete static_cast<std::recursive_mutex*>(lpCriticalSection->Impl);
  // Null marks the section as deleted, which is how a second delete is recognised.
  lpCriticalSection->Impl = nullptr;
  Release(winsim::resource::kCriticalSection);
}

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                           DWORD, LPDWORD lpThreadId) {
  if (auto e = Enter("CreateThread")) {
    SetLastError(*e);
    return nullptr;
  }
  auto object = std::make_shared<ThreadObject>();
  DWORD id = g_nextThreadId++;
  HANDLE handle = InsertObject(object);
  // Registered before the thread exists, so its ThreadEnded cannot come ahead of its
  // ThreadStarted.
  ThreadStarted();
  {
    ThreadList& list = Threads();
    std::lock_guard<std::mutex> guard(list.lock);
    // The thread captures its own reference to the object, so it can store its exit code even if
    // the handle has been closed by then.
    list.threads.emplace_back([object, id, lpStartAddress, lpParameter] {
      t_threadId = id;
      DWORD code = lpStartAddress(lpParameter);
      {
        // Declared before the guard, so it is destroyed after it: waiters wake when the object's
        // lock is already free. The inner scope ends both before ThreadEnded is called.
        PendingWakeups wakeups;
        std::lock_guard<std::mutex> guard(object->lock);
        object->exitCode = code;
        object->finished = true;
        wakeups.Collect(*object);
      }
      ThreadEnded();
    });
  }
  if (lpThreadId) *lpThreadId = id;
  return handle;
}

// Gives STILL_ACTIVE until the thread function has returned. The lock pairs with the one under
// which the thread stores its code.
BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  auto thread = Lookup<ThreadObject>(hThread);
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(thread->lock);
  *lpExitCode = thread->exitCode;
  return TRUE;
}

DWORD WINAPI GetCurrentThreadId() {
  // Threads not started by CreateThread, such as the main one, get their id on first asking; 0
  // means none yet.
  if (t_threadId == 0) t_threadId = g_nextThreadId++;
  return t_threadId;
}

// Returns without real waiting: it records the sleep, moves the virtual clock and yields.
void WINAPI Sleep(DWORD dwMilliseconds) {
  std::function<void(unsigned, DWORD)> hook;
  unsigned index;
  {
    Clock& clock = TheClock();
    std::lock_guard<std::mutex> guard(clock.lock);
    clock.sleeps.push_back(dwMilliseconds);
    clock.now += dwMilliseconds;
    // Taken after the push, so the hook sees the first sleep since Reset as number 1.
    index = static_cast<unsigned>(clock.sleeps.size());
    hook = clock.hook;
  }
  // Called on a copy with the clock's lock released, so the hook may itself call Sleep, OnSleep or
  // VirtualTimeMs without deadlock.
  if (hook) hook(index, dwMilliseconds);
  std::this_thread::yield();
}

// The cast wraps as the real 32-bit counter does: a virtual time of 4294967301 ms reads as 5.
DWORD WINAPI GetTickCount() { return static_cast<DWORD>(winsim::VirtualTimeMs()); }

HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes) {
  if (auto e = Enter("LocalAlloc")) {
    SetLastError(*e);
    return nullptr;
  }
  // A request for 0 bytes gets one byte, because malloc(0) may return null, which would look like
  // running out of memory.
  void* block = (uFlags & LMEM_ZEROINIT) ? std::calloc(1, uBytes ? uBytes : 1) : std::malloc(uBytes ? uBytes : 1);
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  {
    LocalHeap& heap = Heap();
    std::lock_guard<std::mutex> guard(heap.lock);
    heap.blocks.insert(block);
  }
  Acquire(winsim::resource::kLocalMemory);
  return block;
}

// Returns null on success and the block itself on failure, as Windows does.
HLOCAL WINAPI LocalFree(HLOCAL hMem) {
  if (hMem == nullptr) return nullptr;
  // Counted (and traced) only; a failure plan is not followed.
  Enter("LocalFree");
  {
    LocalHeap& heap = Heap();
    std::lock_guard<std::mutex> guard(heap.lock);
    // Taken out of the set before it is freed: once freed, the address may be handed out again by
    // a LocalAlloc on another thread, whose entry this would then remove.
    if (heap.blocks.erase(hMem) == 0) {
      RecordFault("LocalFree of a block that is not allocated");
      SetLastError(ERROR_INVALID_HANDLE);
      return hMem;
    }
  }
  std::free(hMem);
  Release(winsim::resource::kLocalMemory);
  return nullptr;
}

int WINAPI lstrlenW(LPCWSTR lpString) { return lpString ? static_cast<int>(std::wcslen(lpString)) : 0; }

LPWSTR WINAPI lstrcpyW(LPWSTR lpString1, LPCWSTR lpString2) {
  std::wcscpy(lpString1, lpString2);
  return lpString1;
}

// The destination must have room for both texts and one terminating null: appending "de" to "abc"
// needs six characters.
LPWSTR WINAPI lstrcatW(LPWSTR lpString1, LPCWSTR lpString2) {
  std::wcscat(lpString1, lpString2);
  return lpString1;
}

}  // extern "C"
