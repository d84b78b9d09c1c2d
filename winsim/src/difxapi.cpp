// DIFxAPI: driver package uninstall with an outcome per INF, and the log callback that
// receives the package's events while the uninstall call runs.
#include "DifxApi.h"

#include <map>
#include <mutex>

#include "internal.h"
#include "winsim/control_difxapi.h"

namespace {

// Plays back a prepared uninstall. Control code stores an outcome for an INF path, the program
// registers its log callback, and the uninstall call looks the outcome up, sends its events to the
// callback and returns its result. All of it meets in one process-wide state behind one lock,
// which Reset empties. The outcome and the callback have to be in place before the uninstall call,
// because that call copies both once, at its start.
struct Difx {
  std::mutex lock;
  std::map<std::wstring, winsim::difxapi::Outcome> outcomes;  // by lower-case INF path
  std::vector<winsim::difxapi::UninstallCall> calls;
  std::vector<winsim::difxapi::Registration> registrations;
  DIFXAPILOGCALLBACK_W callback = nullptr;
  PVOID context = nullptr;
};

Difx& TheDifx() {
  static Difx difx;
  return difx;
}

void ResetDifx() {
  Difx& d = TheDifx();
  std::lock_guard<std::mutex> guard(d.lock);
  d.outcomes.clear();
  d.calls.clear();
  d.registrations.clear();
  d.callback = nullptr;
  d.context = nullptr;
}
WINSIM_ON_RESET(ResetDifx);

}  // namespace

namespace winsim::difxapi {

void SetOutcome(const std::wstring& infPath, const Outcome& outcome) {
  std::lock_guard<std::mutex> guard(TheDifx().lock);
  // Replaces an earlier outcome for the same INF. The lookup lower-cases its path as well, so
  // C:\A.INF and c:\a.inf share one key.
  TheDifx().outcomes[detail::Lower(infPath)] = outcome;
}

std::vector<UninstallCall> UninstallCalls() {
  std::lock_guard<std::mutex> guard(TheDifx().lock);
  return TheDifx().calls;
}

std::vector<Registration> Registrations() {
  std::lock_guard<std::mutex> guard(TheDifx().lock);
  return TheDifx().registrations;
}

}  // namespace winsim::difxapi

using namespace winsim::detail;

extern "C" {

VOID WINAPI DIFXAPISetLogCallbackW(DIFXAPILOGCALLBACK_W LogCallback, PVOID CallbackContext) {
  Enter("DIFXAPISetLogCallbackW");
  std::lock_guard<std::mutex> guard(TheDifx().lock);
  TheDifx().callback = LogCallback;
  TheDifx().context = CallbackContext;
  // Passing null clears the callback and is recorded too, with false as the first value.
  TheDifx().registrations.push_back({LogCallback != nullptr, CallbackContext});
}

DWORD WINAPI DriverPackageUninstallW(PCWSTR DriverPackageInfPath, DWORD Flags, PINSTALLERINFO_W pInstallerInfo,
                                     BOOL* pNeedReboot) {
  if (auto e = Enter("DriverPackageUninstallW")) return *e;
  std::wstring inf = DriverPackageInfPath ? DriverPackageInfPath : L"";
  winsim::difxapi::Outcome outcome;
  DIFXAPILOGCALLBACK_W callback;
  PVOID context;
  {
    std::lock_guard<std::mutex> guard(TheDifx().lock);
    auto found = TheDifx().outcomes.find(Lower(inf));
    // An INF without a stored outcome keeps the default-constructed one.
    if (found != TheDifx().outcomes.end()) outcome = found->second;
    callback = TheDifx().callback;
    context = TheDifx().context;
    // Recorded before the events go out, so a callback that asks for UninstallCalls already finds
    // this call.
    TheDifx().calls.push_back({inf, Flags, pInstallerInfo != nullptr, pNeedReboot != nullptr, callback != nullptr});
  }
  // Events reach the callback on the calling thread, outside any lock, as the call runs.
  if (callback) {
    for (const winsim::difxapi::LogEvent& event : outcome.events) {
      callback(static_cast<DIFXAPI_LOG>(event.event), event.error, event.description.c_str(), context);
    }
  }
  if (pNeedReboot) *pNeedReboot = outcome.needReboot;
  return outcome.result;
}

}  // extern "C"
