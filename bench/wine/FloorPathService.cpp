// BenchFloor, a reference of the Wine benchmark: the floor of the switch path. One thread
// does the least that a switch change needs: the blocking read completes, a WLAN client
// is opened, the interfaces are listed and each radio is set. No event entry, no
// airplane-mode read, no radio query, no hand-off to another thread.
#include "ReferenceRadio.h"
#include "SwitchReadingService.h"

namespace {

class FloorPath : public SwitchReadingService {
 public:
  FloorPath() : SwitchReadingService(L"BenchFloor") {}

 protected:
  void Serve() override {
    if (!OpenDevice()) return;
    Report(SERVICE_RUNNING);
    DWORD value = 0;
    while (ReadNext(value)) SetRadiosDirectly(RequestForSwitchValue(value));
  }
};

}  // namespace

int wmain() {
  FloorPath service;
  return service.Run();
}
