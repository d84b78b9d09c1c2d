// What the command interpreter would change in a text on its command line.
#pragma once

#include <windows.h>

// True when a pair of percent signs in the text encloses the name of a variable that
// the interpreter would put in its place, even inside double quotation marks: one in
// this process's environment (which the interpreter inherits), or one that it makes up
// itself (CD, DATE, TIME, RANDOM, ...). "%NAME:~1,2%" and "%NAME:a=b%" name NAME. A lone
// or undefined '%' stays as it is and gives false.
bool ExpandsOnCommandLine(LPCWSTR pszText);
