// The written files hashed while NSIS writes the next: the setup names each file as soon
// as NSIS has written it, and a thread of its own hashes it (loading bcrypt.dll first),
// so that the check after the last file finds most of its work done. The digests serve
// that check only: it hashes anything they lack itself.
#pragma once

#include <windows.h>

#include <deque>
#include <map>
#include <string>

#include "FileHash.h"
#include "ResourceHolders.h"

class CHashAhead {
 public:
  // The hasher is this object's from Start until Finish.
  explicit CHashAhead(CFileHasher& hasher);
  CHashAhead(const CHashAhead&) = delete;
  CHashAhead& operator=(const CHashAhead&) = delete;
  ~CHashAhead();

  // Starts the thread; where it cannot be started, Add keeps nothing.
  void Start();
  // A file that NSIS has written and closed.
  void Add(const std::wstring& path);
  // Waits until every file added is hashed and the thread has ended: the digests by
  // path (none for a file that could not be read). Nothing runs afterwards.
  std::map<std::wstring, std::wstring> Finish();

 private:
  static DWORD WINAPI Run(LPVOID pAhead);
  void HashQueued();

  CFileHasher& m_hasher;
  CRITICAL_SECTION m_lock{};  // while the thread runs: guards m_queue, m_fFinishing, m_digests
  KernelHandle m_wake;        // auto-reset: set when a file is added or the end is asked for
  KernelHandle m_thread;
  std::deque<std::wstring> m_queue;
  bool m_fFinishing = false;
  std::map<std::wstring, std::wstring> m_digests;
};
