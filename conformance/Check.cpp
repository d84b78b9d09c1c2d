#include "Check.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace conformance {
namespace {

std::atomic<unsigned> g_checks{0};
std::atomic<unsigned> g_failures{0};
std::atomic<unsigned> g_todo{0};
std::atomic<unsigned> g_skipped{0};
thread_local bool t_todo = false;
thread_local std::string t_context;

const char* BaseName(const char* file) {
  const char* base = file;
  for (const char* p = file; *p; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  return base;
}

}  // namespace

bool Report(bool condition, const char* file, int line, const char* format, ...) {
  // Read before anything else, since the printing below may change it; restored at the end.
  const DWORD lastError = GetLastError();
  ++g_checks;
  const char* verdict = nullptr;
  if (t_todo) {
    if (condition) {
      verdict = "Test succeeded inside todo block";
      ++g_failures;
    } else {
      // An expected failure is counted but not printed, as verdict stays null.
      ++g_todo;
    }
  } else if (!condition) {
    verdict = "Test failed";
    ++g_failures;
  }
  if (verdict != nullptr) {
    char message[1024];
    va_list args;
    va_start(args, format);
    // A message longer than 1023 characters is cut to fit.
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    std::printf("%s:%d: %s: %s%s\n", BaseName(file), line, verdict, t_context.c_str(), message);
    std::fflush(stdout);
  }
  SetLastError(lastError);
  return condition;
}

bool CheckLastError(DWORD expected, const char* expression, const char* file, int line) {
  const DWORD error = GetLastError();
  return Report(error == expected, file, line, "last error %lu (0x%lx), expected %s (%lu)",
                static_cast<unsigned long>(error), static_cast<unsigned long>(error), expression,
                static_cast<unsigned long>(expected));
}

TodoScope::TodoScope(bool expected) : m_previous(t_todo) { t_todo = expected; }
TodoScope::~TodoScope() { t_todo = m_previous; }

// Only the old length is kept: "a: " grown to "a: b: " is cut back to 3 characters. Contexts must
// therefore end in reverse order.
Context::Context(const std::string& text) : m_previousLength(t_context.size()) { t_context += text + ": "; }
Context::~Context() { t_context.resize(m_previousLength); }

void Run(const char* name, void (*check)()) {
  // The verdict comes from the shared total, so failures on threads the check starts count too.
  unsigned failuresBefore = g_failures;
  check();
  std::printf("%s %s\n", g_failures == failuresBefore ? "ok  " : "FAIL", name);
  std::fflush(stdout);
}

Totals Summary() { return Totals{g_checks, g_failures, g_todo, g_skipped}; }

void Skip(const char* file, int line, const char* why) {
  ++g_skipped;
  std::printf("%s:%d: Tests skipped: %s\n", BaseName(file), line, why);
}

std::string Printable(const std::wstring& text) {
  std::string out;
  for (WCHAR c : text) {
    auto code = static_cast<unsigned long>(c);
    // A tab (9) lies below 0x20 and becomes \x0009; a backslash passes unchanged.
    if (code >= 0x20 && code < 0x7f) {
      out += static_cast<char>(code);
    } else {
      char escaped[16];
      std::snprintf(escaped, sizeof escaped, "\\x%04lx", code);
      out += escaped;
    }
  }
  return out;
}

std::string Printable(const WCHAR* text) { return text ? Printable(std::wstring(text)) : std::string("(null)"); }

}  // namespace conformance
