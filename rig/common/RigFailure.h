// How the rig's programs report a failed step: what was being done and the
// Windows error code; main() prints it and picks the exit code.
#pragma once

#include <windows.h>

#include <string>

namespace rig {

struct RigFailure {
  std::wstring what;
  DWORD code;  // Windows error code, 0 when there is none
};

[[noreturn]] inline void Fail(std::wstring what, DWORD code = 0) { throw RigFailure{std::move(what), code}; }

// Throws with GetLastError() when ok is false.
inline void Check(bool ok, const std::wstring &what) {
  if (!ok) Fail(what, GetLastError());
}

// After a failed call: throws unless GetLastError() is the one error that is fine here.
inline void ExpectLastError(DWORD allowed, const wchar_t *what) {
  DWORD error = GetLastError();
  if (error != allowed) Fail(what, error);
}

// Throws when a call that returns its error code did not succeed.
inline void CheckStatus(DWORD status, const std::wstring &what) {
  if (status != ERROR_SUCCESS) Fail(what, status);
}

// "text (error N)" with the system's message for N when it has one.
std::wstring DescribeFailure(const RigFailure &failure);

}  // namespace rig
