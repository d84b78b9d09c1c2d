// BenchMinimal, a reference of the Wine benchmark: the least a service is. It registers
// its handler, reports RUNNING at once and waits for the stop; it imports nothing but
// what any program and any service need.
#include "ReferenceService.h"

namespace {

class MinimalService : public ReferenceService {
 public:
  MinimalService() : ReferenceService(L"BenchMinimal") {}

 protected:
  void Serve() override {
    Report(SERVICE_RUNNING);
    WaitForSingleObject(StopEvent(), INFINITE);
  }
};

}  // namespace

int wmain() {
  MinimalService service;
  return service.Run();
}
