#include "HashAhead.h"

#include "CriticalSectionLock.h"

CHashAhead::CHashAhead(CFileHasher& hasher) : m_hasher(hasher) {}

CHashAhead::~CHashAhead() { Finish(); }

void CHashAhead::Start() {
  if (m_thread) return;
  m_fFinishing = false;
  m_queue.clear();
  m_digests.clear();
  m_wake.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!m_wake) return;
  // The lock lives as long as the thread: from here to Finish.
  InitializeCriticalSection(&m_lock);
  m_thread.reset(CreateThread(nullptr, 0, Run, this, 0, nullptr));
  if (!m_thread) {
    DeleteCriticalSection(&m_lock);
    m_wake.reset();
  }
}

void CHashAhead::Add(const std::wstring& path) {
  if (!m_thread) return;
  {
    const CCriticalSectionLock lock(m_lock);
    m_queue.push_back(path);
  }
  SetEvent(m_wake.get());
}

std::map<std::wstring, std::wstring> CHashAhead::Finish() {
  if (m_thread) {
    {
      const CCriticalSectionLock lock(m_lock);
      m_fFinishing = true;
    }
    SetEvent(m_wake.get());
    WaitForSingleObject(m_thread.get(), INFINITE);
    m_thread.reset();
    m_wake.reset();
    DeleteCriticalSection(&m_lock);
  }
  // The thread has ended: nothing else touches the digests.
  std::map<std::wstring, std::wstring> digests;
  digests.swap(m_digests);
  return digests;
}

DWORD WINAPI CHashAhead::Run(LPVOID pAhead) {
  static_cast<CHashAhead*>(pAhead)->HashQueued();
  return 0;
}

void CHashAhead::HashQueued() {
  for (;;) {
    std::wstring path;
    bool fFinishing = false;
    {
      const CCriticalSectionLock lock(m_lock);
      if (!m_queue.empty()) {
        path = m_queue.front();
        m_queue.pop_front();
      } else {
        fFinishing = m_fFinishing;
      }
    }
    if (path.empty()) {
      if (fFinishing) return;
      WaitForSingleObject(m_wake.get(), INFINITE);
      continue;
    }
    std::wstring digest;
    DWORD dwError = 0;
    if (m_hasher.Sha256OfFile(path, digest, dwError)) {
      const CCriticalSectionLock lock(m_lock);
      m_digests[path] = digest;
    }
  }
}
