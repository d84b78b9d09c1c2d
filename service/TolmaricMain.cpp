// Process entry of Tolmaric.exe.
#include "ServiceEntry.h"

int wmain(int argc, wchar_t* argv[]) { return TolmaricMain(argc, argv); }
