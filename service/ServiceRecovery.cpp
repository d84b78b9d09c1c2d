#include "ServiceRecovery.h"

#include <string>

#include "ConsoleFailure.h"

namespace {

constexpr DWORD kRestartDelayMs = 60 * 1000;
constexpr DWORD kResetPeriodS = 24 * 60 * 60;

}  // namespace

void SetServiceDescription(SC_HANDLE hService) {
  // The structure takes a writable pointer; the call only reads the text.
  std::wstring text(SERVICE_DESCRIPTION_TEXT);
  SERVICE_DESCRIPTIONW description = {text.data()};
  if (!ChangeServiceConfig2W(hService, SERVICE_CONFIG_DESCRIPTION, &description)) {
    ConsolePrintFailure(L"ChangeServiceConfig2(description)", GetLastError());
  }
}

void SetServiceRecovery(SC_HANDLE hService) {
  SC_ACTION actions[] = {
      {SC_ACTION_RESTART, kRestartDelayMs},
      {SC_ACTION_RESTART, kRestartDelayMs},
      // The last action repeats for every later failure: a service that crashed three
      // times within a day is left stopped for someone to look at.
      {SC_ACTION_NONE, 0},
  };
  // No reboot message and no command: both stay unset.
  SERVICE_FAILURE_ACTIONSW failureActions = {kResetPeriodS, nullptr, nullptr, ARRAYSIZE(actions), actions};
  if (!ChangeServiceConfig2W(hService, SERVICE_CONFIG_FAILURE_ACTIONS, &failureActions)) {
    ConsolePrintFailure(L"ChangeServiceConfig2(failure actions)", GetLastError());
  }
}
