// The capture of console text, for the host build's console port: the port formats what
// the program prints and hands it over here, where the tests read it back (ConsoleText in
// winsim/control.h).
#pragma once

#include <string>

namespace winsim::console {

// Whether console text is captured. While it is not (benchmarks turn it off), the port
// neither formats nor shows anything.
bool Capturing();
// Keeps `utf8` for the tests. Returns false, keeping nothing, while capture is off.
bool Capture(const std::string& utf8);
// Wide text as UTF-8, the form the capture keeps and the host's terminal shows.
std::string Utf8(const std::wstring& text);

}  // namespace winsim::console
