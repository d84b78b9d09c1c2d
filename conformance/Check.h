// The checks' framework: every check reports the line it was made on, a context can
// name the case of a table, and a check can be marked as a known difference of Wine
// (expected to fail there; passing there is a failure, so a fixed difference shows).
// The same sources build against winsim and against the Windows SDK.
#pragma once

#include <windows.h>

#include <string>

namespace conformance {

// Counts one check and prints it when it failed (or passed where a failure was due).
// Returns whether the condition held. Keeps the thread's last error as it found it, so
// that the next check can still read the error of the call before.
bool Report(bool condition, const char* file, int line, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;

// Checks that the thread's last error is `expected` (written out as `expression`).
bool CheckLastError(DWORD expected, const char* expression, const char* file, int line);

// Whether the program runs under Wine, as the fixture decides it: FixtureWine.cpp asks
// ntdll, FixtureWinsim.cpp never is.
bool RunningOnWine();

// While one lives, the checks of this thread are expected to fail when `expected`.
class TodoScope {
 public:
  explicit TodoScope(bool expected);
  ~TodoScope();
  TodoScope(const TodoScope&) = delete;
  TodoScope& operator=(const TodoScope&) = delete;
  // True for the one pass of the TODO_ loop.
  bool Once() { return !m_done && (m_done = true); }

 private:
  bool m_previous;
  bool m_done = false;
};

// While one lives, every failure message starts with "text: " (nested contexts join).
class Context {
 public:
  explicit Context(const std::string& text);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

 private:
  size_t m_previousLength;
};

// One behaviour: runs `check` and counts it as one test function in the summary.
void Run(const char* name, void (*check)());

// Totals of the run; the exit code of the program is 0 only when no check failed.
struct Totals {
  unsigned checks;
  unsigned failures;
  unsigned todo;
  unsigned skipped;
};
Totals Summary();
void Skip(const char* file, int line, const char* why);

// Wide text as printable 8-bit text: ASCII as is, everything else as \xNNNN.
std::string Printable(const std::wstring& text);
std::string Printable(const WCHAR* text);

}  // namespace conformance

#define CHECK(condition, ...) ::conformance::Report((condition), __FILE__, __LINE__, __VA_ARGS__)
// For helpers that check on behalf of their caller: the caller passes its own line.
#define CHECK_AT(line, condition, ...) ::conformance::Report((condition), __FILE__, (line), __VA_ARGS__)
// After a call that sets the last error: Wine's ok(GetLastError() == expected, ...).
#define CHECK_LAST_ERROR(expected) ::conformance::CheckLastError((expected), #expected, __FILE__, __LINE__)
#define SKIP(why) ::conformance::Skip(__FILE__, __LINE__, (why))
// Marks the checks of the next statement (or block) as a known difference of Wine.
#define TODO_IF(expected) for (::conformance::TodoScope todo_scope_((expected)); todo_scope_.Once();)
#define TODO_WINE TODO_IF(::conformance::RunningOnWine())
