// rigctl's command line, taken one word at a time, with the parsing of the few
// kinds of value that its commands take.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace rig {

// Thrown for a command line that rigctl cannot take; main() prints the message
// and the usage and exits with 2.
struct UsageError {
  std::wstring message;
};

class Arguments {
 public:
  Arguments(int argc, wchar_t **argv);

  bool Empty() const { return m_next >= m_words.size(); }
  // The next word; UsageError naming `what` when there is none.
  std::wstring Take(const wchar_t *what);
  // Takes the next word if it equals `word`.
  bool TakeIf(const wchar_t *word);
  // UsageError when words are left over.
  void ExpectEnd() const;

 private:
  std::vector<std::wstring> m_words;
  size_t m_next = 0;
};

// A decimal or 0x-prefixed hexadecimal number that fits in 32 bits.
DWORD ParseNumber(const std::wstring &text, const wchar_t *what);
// on, off or unknown as a DOT11_RADIO_STATE value (1, 2, 0).
DWORD ParseRadioState(const std::wstring &text);
// The name of a radio state, or its number when it has none.
std::wstring RadioStateName(DWORD state);

}  // namespace rig
