/*
 * Prints one line per failed call; error 5 shows as 0x00000005.
 */
#include "ConsoleFailure.h"

#include "Console.h"

void ConsolePrintFailure(LPCWSTR pszCall, DWORD dwError) {
  ConsolePrintW(L"%ls failed w/err 0x%08lx\n", pszCall, static_cast<unsigned long>(dwError));
}
