#include "SwitchChanges.h"

#include "ElapsedTime.h"
#include "RigFailure.h"
#include "SwitchControl.h"
#include "TimingStamps.h"
#include "WlanAdapterStore.h"

#include <string>
#include <vector>

namespace {

constexpr DWORD kLookAgainMs = 20;
constexpr DWORD kRadioOn = 1;  // dot11_radio_state_on

struct Flip {
  DWORD value;      // what turns the first adapter's radio to the other state: 0 (off) while on
  size_t adapters;  // how many set calls the change makes, one per adapter (all in one state)
};

// Read under the store's lock: the set call stamped a moment ago may still be writing.
Flip NextFlip() {
  rig::WlanStoreLock lock;
  rig::CheckStatus(lock.Status(), L"locking the WLAN store");
  std::vector<rig::WlanAdapter> adapters;
  rig::CheckStatus(rig::LoadAdapters(adapters), L"reading the WLAN adapters");
  if (adapters.empty()) rig::Fail(L"the rig has no WLAN adapter");
  return {adapters[0].phys[0].software == kRadioOn ? 0UL : 1UL, adapters.size()};
}

size_t SetCallsAfter(LONGLONG counter) {
  size_t calls = 0;
  for (const rig::Stamp &stamp : rig::ReadStamps().stamps) {
    if (stamp.kind == rig::StampKind::WlanSetInterface && stamp.counter > counter) ++calls;
  }
  return calls;
}

}  // namespace

void MakeSwitchChanges(DWORD count, DWORD settleMs, DWORD timeoutMs) {
  rig::SwitchControl control;
  rig::ClearStamps();
  for (DWORD change = 1; change <= count; ++change) {
    if (!control.WaitReadPending(timeoutMs))
      rig::Fail(
          L"change " + std::to_wstring(change) + L": no read pending within " + std::to_wstring(timeoutMs) + L" ms",
          ERROR_TIMEOUT);
    const Flip flip = NextFlip();
    Sleep(settleMs);
    LONGLONG delivered = CounterNow();
    control.DeliverValue(flip.value);
    // The path takes milliseconds: look once it is surely done, and then now and again.
    Sleep(settleMs);
    LONGLONG deadline = DeadlineAfter(delivered, timeoutMs);
    while (SetCallsAfter(delivered) < flip.adapters) {
      if (MillisecondsUntil(deadline) == 0)
        rig::Fail(L"change " + std::to_wstring(change) + L" (value " + std::to_wstring(flip.value) + L"): not " +
                      std::to_wstring(flip.adapters) + L" set calls within " + std::to_wstring(timeoutMs) + L" ms",
                  ERROR_TIMEOUT);
      Sleep(kLookAgainMs);
    }
  }
}
