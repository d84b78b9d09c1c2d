// The switch changes of the benchmark, made from inside the prefix so that no program
// start or end of ours runs beside the path being measured. Each change waits for a
// pending read, lets the machine settle, has the driver complete the read with the value
// that flips the first WLAN adapter's radio (rigctl's stamp is taken right before), and
// waits for the set calls that follow, one per adapter, every adapter's radio being in
// the first one's state (the stand-in DLL's stamps). The stamps are emptied
// first; rigctl stamps show reads them back.
#pragma once

#include <windows.h>

// Throws RigFailure when no read becomes pending, or no set call follows a change, within timeoutMs.
void MakeSwitchChanges(DWORD count, DWORD settleMs, DWORD timeoutMs);
