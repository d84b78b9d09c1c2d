// BenchStartup, a reference of the Wine benchmark: a minimal service with the product's
// imports (advapi32, kernel32, msvcrt, setupapi; wlanapi.dll bound from the system folder
// at its first use, with the system folder as the only library folder, as the product
// does) and its manifest, and the start-up steps the design prescribes, and nothing else:
// the usage text, START_PENDING, the "Vesquin in OnStart" entry, the worker's event and
// thread, the device lookup and open, RUNNING, the wait for the WLAN service (one query of
// every radio while it answers), the status request with its entries, then the read loop
// with the hand-off. Its start and its resident memory and idle cost are what the
// product's are compared with.
#include <cstdio>

#include "ReferenceRadio.h"
#include "RequestWorker.h"
#include "SwitchReadingService.h"
#include "SwitchValue.h"

namespace {

constexpr wchar_t kName[] = L"BenchStartup";
constexpr int kWlanAttempts = 10;

class PrescribedStart : public SwitchReadingService {
 public:
  PrescribedStart() : SwitchReadingService(kName) {}

 protected:
  void Serve() override {
    Report(SERVICE_START_PENDING);
    WriteEntry(kName, L"Vesquin in OnStart");
    RequestWorker worker(kName);
    if (!worker.Start()) return;
    if (!OpenDevice()) {
      WriteEntry(kName, L"Cannot open device!");
      return;
    }
    Report(SERVICE_RUNNING);
    WaitForWlan();
    if (!StopRequested()) RequestSwitchStatus(worker);
    DWORD value = 0;
    while (ReadNext(value)) {
      DWORD request = RequestForSwitchValue(value);
      WriteUpdateEntry(kName, value, request);
      worker.Push(request);
    }
    WriteEntry(kName, L"Cannot read device!");
  }

 private:
  void WaitForWlan() {
    WriteEntry(kName, L"WaitUntilCanQuerryWlanState");
    for (int attempt = 0; attempt < kWlanAttempts && !StopRequested(); ++attempt) {
      if (TryQueryRadios(kName)) return;
      Sleep(1000);
    }
  }

  void RequestSwitchStatus(RequestWorker &worker) {
    DWORD value = 0;
    bool sent = QuerySwitchStatus(Device(), value);
    WriteEntry(kName, sent ? L"Send request sucessful!" : L"Send request failed!");
    WriteEntry(kName, sent ? L"ReadAndUpdateWlanState, bSendRet: TRUE" : L"ReadAndUpdateWlanState, bSendRet: FALSE");
    if (!sent) {
      WriteEntry(kName, L"ReadAndUpdateWlanState ignore update wlan state because can't read wifi status from Bios");
      return;
    }
    if (StatusAnswerLeavesRadios(value)) {
      wchar_t message[160];
      swprintf(message, 160,
               L"ReadAndUpdateWlanState ignore case (Wlan control state off), bSendRet: TRUE, wifiStatus: %lu, "
               L"validStatus: TRUE",
               static_cast<unsigned long>(value));
      WriteEntry(kName, message);
      return;
    }
    DWORD request = RequestForSwitchValue(value);
    WriteUpdateEntry(kName, value, request);
    worker.Push(request);
  }
};

}  // namespace

int wmain() {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  wprintf(L"Parameters:\n");
  wprintf(L" -install  to install the service.\n");
  wprintf(L" -remove   to remove the service.\n");
  PrescribedStart service;
  return service.Run();
}
