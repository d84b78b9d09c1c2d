/*
 * Builds the one-line text for a RigFailure; a code of 0 means there is no Windows error, so the
 * text stays as it is.
 */
#include "RigFailure.h"

namespace rig {

std::wstring DescribeFailure(const RigFailure &failure) {
  std::wstring text = failure.what;
  if (failure.code == 0) return text;
  wchar_t *message = nullptr;
  DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, failure.code, 0, reinterpret_cast<wchar_t *>(&message), 0, nullptr);
  if (length > 0) {
    std::wstring system(message, length);
    // System messages end in a line break, which would split the line: code 5 becomes "what:
    // Access is denied. (error 5)".
    while (!system.empty() && (system.back() == L'\n' || system.back() == L'\r' || system.back() == L' '))
      system.pop_back();
    text += L": " + system;
  }
  if (message != nullptr) LocalFree(message);
  return text + L" (error " + std::to_wstring(failure.code) + L")";
}

}  // namespace rig
