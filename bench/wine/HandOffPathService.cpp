// BenchHandOff, a reference of the Wine benchmark: the switch path as the design lays it
// out, with every prescribed call and the reader-to-worker hand-off, and nothing else.
// The service thread reads, writes the entry of the request and queues it; the worker
// thread applies it (its entry, a WLAN client, the interface list, the airplane-mode read,
// the radio query, the set and its entry).
#include "ReferenceRadio.h"
#include "RequestWorker.h"
#include "SwitchReadingService.h"

namespace {

constexpr wchar_t kName[] = L"BenchHandOff";

class HandOffPath : public SwitchReadingService {
 public:
  HandOffPath() : SwitchReadingService(kName) {}

 protected:
  void Serve() override {
    RequestWorker worker(kName);
    if (!worker.Start() || !OpenDevice()) return;
    Report(SERVICE_RUNNING);
    DWORD value = 0;
    while (ReadNext(value)) {
      DWORD request = RequestForSwitchValue(value);
      WriteUpdateEntry(kName, value, request);
      worker.Push(request);
    }
  }
};

}  // namespace

int wmain() {
  HandOffPath service;
  return service.Run();
}
