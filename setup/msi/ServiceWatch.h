// What the custom actions ask the service manager about the product's service: whether
// the one just installed runs from the install folder's program, and when a removed one
// is gone with its process. Every wait is bounded; each answer comes with one English
// sentence for the log.
#pragma once

#include <windows.h>

#include <string>

#include "ResourceHolders.h"

struct ServiceCheck {
  bool fOk = false;
  std::wstring text;
};

// Waits (at most dwTimeoutMs) while the service is starting, then checks that it is
// registered for "<programPath>" (quoted, as -install registers it) and RUNNING.
ServiceCheck WaitForRunningService(const std::wstring& programPath, DWORD dwTimeoutMs);

// Waits (at most dwTimeoutMs) until the service is no longer registered, then (at most
// 15 s) until the process opened before its removal (may be empty) has ended.
ServiceCheck WaitForServiceGone(const KernelHandle& serviceProcess, DWORD dwTimeoutMs);
