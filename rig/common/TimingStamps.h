// Time stamps at the two ends of the switch path, for the Wine benchmark: rigctl stamps
// right before it has the driver complete a pending read, and the stand-in wlanapi.dll
// stamps on entry to WlanOpenHandle and WlanSetInterface. Every process of the prefix
// writes into one file that each maps (shared memory that outlives the processes), so
// a stamp costs a QueryPerformanceCounter and a few stores, and nothing else. Stamps are
// taken only while the file exists (rigctl stamps clear makes it): otherwise a process
// that stamps does nothing at all. Taking a stamp never changes a call's result or the
// last error.
//
//   %SystemRoot%\radioswitchrig.stamps   header (kStampMagic, capacity, counter
//                                         frequency, next index), then kStampCapacity
//                                         records; stamps beyond the capacity are counted
//                                         as dropped, never written past the end.
#pragma once

#include <windows.h>

#include <vector>

namespace rig {

enum class StampKind : DWORD {
  ReadCompletion = 1,    // rigctl (SwitchControl::DeliverValue), before the request
  WlanOpenHandle = 2,    // the stand-in DLL, first thing in WlanOpenHandle
  WlanSetInterface = 3,  // the stand-in DLL, first thing in WlanSetInterface
};

struct Stamp {
  StampKind kind;
  DWORD processId;
  DWORD threadId;
  LONGLONG counter;  // QueryPerformanceCounter
};

struct StampLog {
  LONGLONG frequency = 0;     // counts per second
  std::vector<Stamp> stamps;  // in the order the stamps were taken
  DWORD dropped = 0;          // stamps that found the file full
};

inline constexpr DWORD kStampCapacity = 4096;

// Takes a stamp now, when stamps are on. Returns its counter value, or 0 when no stamp
// was written. The file is looked for once per process, at its first stamp, before the
// counter is read: that first call is slower, but its stamp is as close to what follows
// as every other (a benchmark leaves out a process's first change).
LONGLONG TakeStamp(StampKind kind);

// Creates the file if needed and empties it, keeping its size: processes that have it
// mapped go on stamping into it. Throws RigFailure.
void ClearStamps();
// Every stamp taken since the last clear. Throws RigFailure when stamps are off.
StampLog ReadStamps();

// "read-completion", "wlan-open", "wlan-set".
const wchar_t *StampKindName(StampKind kind);

}  // namespace rig
