/*
 * Turns the command line into a queue of words that commands take from the front, and single words
 * into numbers or radio states. Taking a word only moves m_next forward, so words come out in
 * command-line order, and ExpectEnd turns down what a command left over. Input that does not fit
 * ends in a UsageError.
 */
#include "Arguments.h"

#include <cwchar>
#include <cerrno>

namespace rig {

Arguments::Arguments(int argc, wchar_t **argv) {
  // Word 0, the program's name, is skipped. With argc 0 the loop never runs, so argv may then be
  // null.
  for (int i = 1; i < argc; ++i) m_words.emplace_back(argv[i]);
}

std::wstring Arguments::Take(const wchar_t *what) {
  if (Empty()) throw UsageError{std::wstring(L"missing ") + what};
  return m_words[m_next++];
}

bool Arguments::TakeIf(const wchar_t *word) {
  if (Empty() || m_words[m_next] != word) return false;
  ++m_next;
  return true;
}

void Arguments::ExpectEnd() const {
  if (!Empty()) throw UsageError{L"unexpected argument \"" + m_words[m_next] + L"\""};
}

DWORD ParseNumber(const std::wstring &text, const wchar_t *what) {
  // A bare "0x" has only two characters, so it counts as decimal and fails on the x.
  bool hex = text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X');
  const std::wstring digits = hex ? text.substr(2) : text;
  bool valid = !digits.empty();
  // wcstoull would accept leading blanks, a sign and trailing text; this check turns down "-1" and
  // "12a" first.
  for (wchar_t c : digits) valid = valid && (hex ? iswxdigit(c) != 0 : (c >= L'0' && c <= L'9'));
  if (valid) {
    errno = 0;
    unsigned long long value = wcstoull(digits.c_str(), nullptr, hex ? 16 : 10);
    // errno catches values beyond 64 bits, the comparison those beyond 32: 4294967295 passes,
    // 4294967296 does not.
    if (errno == 0 && value <= 0xFFFFFFFFULL) return static_cast<DWORD>(value);
  }
  throw UsageError{std::wstring(what) + L" must be a 32-bit number, not \"" + text + L"\""};
}

namespace {

struct RadioStateEntry {
  DWORD state;
  const wchar_t *name;
};

constexpr RadioStateEntry kRadioStates[] = {{0, L"unknown"}, {1, L"on"}, {2, L"off"}};

}  // namespace

DWORD ParseRadioState(const std::wstring &text) {
  for (const auto &entry : kRadioStates) {
    if (text == entry.name) return entry.state;
  }
  throw UsageError{L"a radio state is on, off or unknown, not \"" + text + L"\""};
}

std::wstring RadioStateName(DWORD state) {
  for (const auto &entry : kRadioStates) {
    if (entry.state == state) return entry.name;
  }
  return std::to_wstring(state);
}

}  // namespace rig
