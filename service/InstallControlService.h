// Registration of the running program as the Tolmaric service.
#pragma once

// Registers the program's own executable as an automatically started LocalSystem service
// that depends on the WLAN service, and starts it. Reports only on the console.
void InstallControlService();
