// Holds a critical section for the length of a scope, so that every early return and
// every exception leaves it.
#pragma once

#include <windows.h>

#include "ResourceHolders.h"

class CCriticalSectionLock {
 public:
  explicit CCriticalSectionLock(CRITICAL_SECTION& cs) : m_cs(cs) { EnterCriticalSection(&m_cs); }
  explicit CCriticalSectionLock(CriticalSection& cs) : CCriticalSectionLock(cs.get()) {}
  ~CCriticalSectionLock() { LeaveCriticalSection(&m_cs); }
  CCriticalSectionLock(const CCriticalSectionLock&) = delete;
  CCriticalSectionLock& operator=(const CCriticalSectionLock&) = delete;

 private:
  CRITICAL_SECTION& m_cs;
};
