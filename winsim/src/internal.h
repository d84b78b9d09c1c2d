// Shared plumbing of the simulated API families: call and resource counters, the
// per-call failure plan and faults.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "winsim/control.h"

namespace winsim::detail {

// Counts one call of `api` and returns the error it must fail with, if one is planned.
// Takes no lock unless a failure plan or a trace names `api`. Names of calls and kinds
// are string literals: they are counted by their address once it has been seen.
std::optional<DWORD> Enter(const char* api);

void Acquire(const char* kind);
// Returns false (and records a fault) when nothing of that kind was held.
bool Release(const char* kind);
void RecordFault(const std::string& what);

// Families register what they must clear on Reset; called in registration order.
void OnReset(std::function<void()> clear);

// Thread bookkeeping for Reset: threads register as they start and end.
void ThreadStarted();
void ThreadEnded();

// The path of the running program, as GetModuleFileNameW reports it (without counting a
// call of it).
std::wstring ProgramPath();

// The process environment as "name=value" texts, as a program started now inherits it.
std::vector<std::wstring> EnvironmentBlock();

std::string ToUtf8(const std::wstring& text);
std::wstring FromUtf8(const std::string& text);
std::wstring Lower(const std::wstring& text);

}  // namespace winsim::detail

// Registers a Reset action for a family at static-initialisation time.
#define WINSIM_ON_RESET(fn) static const bool winsim_reset_registered_##fn = (::winsim::detail::OnReset(fn), true)
