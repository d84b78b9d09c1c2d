// A program's resources as Windows' own tools read them: the text that Event Viewer
// makes of an entry from the program's message table, and the version information
// that the file's properties show.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace rig {

// Prints "message 0: [text]" for message 0 of the file's message table formatted with
// the insertion strings (when any are given), then "version <name>: <value>" for each
// version string and "version fixed: <file version> <product version>". Throws
// RigFailure when the file, its message or its version information cannot be read.
void PrintResources(FILE *out, const std::wstring &path, const std::vector<std::wstring> &insertionStrings);

}  // namespace rig
