// Console output in the host build: every text is formatted, handed to winsim's capture
// for the tests and written to standard output as UTF-8, so the stream is never switched
// to wide mode.
#include "Console.h"

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "winsim/console_capture.h"

static void Emit(const std::string& utf8) {
  if (!winsim::console::Capture(utf8)) return;
  // The tests read the capture; what the terminal takes of it changes nothing for them.
  (void)std::fwrite(utf8.data(), 1, utf8.size(), stdout);
}

// NOLINTNEXTLINE(cert-dcl50-cpp): printf-like by design, as Console.h declares it for both builds
void ConsolePrintW(const wchar_t* format, ...) {
  if (!winsim::console::Capturing()) return;
  std::vector<wchar_t> buffer(1024);
  for (;;) {
    va_list args;
    va_start(args, format);
    int written = std::vswprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    if (written >= 0) break;
    if (buffer.size() > (1u << 24)) return;
    buffer.resize(buffer.size() * 4);
  }
  Emit(winsim::console::Utf8(buffer.data()));
}

// NOLINTNEXTLINE(cert-dcl50-cpp): printf-like by design, as Console.h declares it for both builds
void ConsolePrintA(const char* format, ...) {
  if (!winsim::console::Capturing()) return;
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(needed > 0 ? static_cast<size_t>(needed) : 0, '\0');
  if (needed > 0) (void)std::vsnprintf(text.data(), text.size() + 1, format, args);  // writes `needed` again
  va_end(args);
  Emit(text);
}

void ConsoleFlush() { (void)std::fflush(stdout); }
