// The service program's command line: install, remove, or run as the service.
#pragma once

// Everything wmain does. Returns 0 on every path: the process exit code never tells.
int TolmaricMain(int argc, wchar_t* argv[]);
