// BenchPrescribed, a reference of the Wine benchmark: the switch path on one thread with
// every call the design prescribes for a change and nothing else: the read, the entry of
// the queued request, then the request applied (its entry, a WLAN client, the interface
// list, the airplane-mode read, the radio query, the set and its entry). No hand-off.
#include "ReferenceRadio.h"
#include "SwitchReadingService.h"

namespace {

constexpr wchar_t kName[] = L"BenchPrescribed";

class PrescribedPath : public SwitchReadingService {
 public:
  PrescribedPath() : SwitchReadingService(kName) {}

 protected:
  void Serve() override {
    if (!OpenDevice()) return;
    Report(SERVICE_RUNNING);
    DWORD value = 0;
    while (ReadNext(value)) {
      DWORD request = RequestForSwitchValue(value);
      WriteUpdateEntry(kName, value, request);
      ApplyRequest(kName, request);
    }
  }
};

}  // namespace

int wmain() {
  PrescribedPath service;
  return service.Run();
}
