// Dropping the colour of INFO records from the log library's console copy.
#include "ConsoleLogLine.h"

#include <string_view>

namespace {

// What the library puts around an INFO record when the terminal takes colours.
constexpr std::string_view kInfoColour = "\x1b[36m";
constexpr std::string_view kResetColour = "\x1b[0m";

bool EndsWith(const std::string& text, std::string_view end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::string ConsoleLogLine(const std::string& line) {
  if (line.size() >= kInfoColour.size() + kResetColour.size() &&
      line.compare(0, kInfoColour.size(), kInfoColour) == 0 && EndsWith(line, kResetColour)) {
    return line.substr(kInfoColour.size(), line.size() - kInfoColour.size() - kResetColour.size());
  }
  return line;
}
