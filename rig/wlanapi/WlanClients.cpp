/*
 * Issues numeric client handles and keeps the open ones in one set, which opening, closing and
 * lookup all reach under the same lock.
 */
#include "WlanClients.h"

#include <cstdint>
#include <set>

namespace rig {
namespace {

SRWLOCK s_lock = SRWLOCK_INIT;
std::set<std::uintptr_t> *s_open;  // created on first use, lives as long as the process
std::uintptr_t s_next = 0x10000;

class ExclusiveLock {
 public:
  ExclusiveLock() { AcquireSRWLockExclusive(&s_lock); }
  ExclusiveLock(const ExclusiveLock &) = delete;
  ExclusiveLock &operator=(const ExclusiveLock &) = delete;
  ~ExclusiveLock() { ReleaseSRWLockExclusive(&s_lock); }
};

}  // namespace

HANDLE OpenWlanClient() {
  ExclusiveLock lock;
  if (s_open == nullptr) s_open = new std::set<std::uintptr_t>;
  // Advanced under the lock, so two threads cannot draw the same number; the first handle is
  // 0x10004.
  s_next += 4;
  s_open->insert(s_next);
  return reinterpret_cast<HANDLE>(s_next);
}

bool CloseWlanClient(HANDLE client) {
  ExclusiveLock lock;
  // Erasing counts 1 for an open handle and 0 for a second close.
  return s_open != nullptr && s_open->erase(reinterpret_cast<std::uintptr_t>(client)) == 1;
}

bool IsWlanClientOpen(HANDLE client) {
  ExclusiveLock lock;
  return s_open != nullptr && s_open->count(reinterpret_cast<std::uintptr_t>(client)) == 1;
}

}  // namespace rig
