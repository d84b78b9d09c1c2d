// The Driver Install Frameworks calls of the stand-in DIFXAPI.dll: the two that the
// uninstaller imports. A test package ships it beside Morvathen.exe where a release
// ships the redistributable. It answers each uninstall from the table that rigctl sets
// (DifxStore.h), fires the registered log callback with the events given there, and
// records every call, with the Windows version that GetVersionExW reports inside the
// calling process: DIFxAPI decides by it, and a program without a manifest that
// declares Windows 8.1 or later is told Windows 8.
#include <windows.h>

#include "DifxApi.h"
#include "../common/DifxStore.h"

#include <cwchar>
#include <new>
#include <string>

namespace {

DIFXAPILOGCALLBACK_W s_callback = nullptr;
PVOID s_callbackContext = nullptr;

std::wstring WindowsVersionSeen() {
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  if (!GetVersionExW(&info)) return L"unknown";
  return std::to_wstring(info.dwMajorVersion) + L"." + std::to_wstring(info.dwMinorVersion) + L"." +
         std::to_wstring(info.dwBuildNumber);
}

std::wstring Hex(DWORD value) {
  wchar_t text[16];
  swprintf(text, sizeof(text) / sizeof(text[0]), L"0x%08lx", static_cast<unsigned long>(value));
  return text;
}

// A call that cannot be recorded shows as a missing line in rigctl difx calls.
void Record(const std::wstring &line) { rig::AppendDifxCall(line); }

}  // namespace

extern "C" {

VOID WINAPI DIFXAPISetLogCallbackW(DIFXAPILOGCALLBACK_W LogCallback, PVOID CallbackContext) {
  s_callback = LogCallback;
  s_callbackContext = CallbackContext;
  try {
    if (LogCallback == nullptr)
      Record(CallbackContext == nullptr ? L"callback cleared" : L"callback cleared with a context");
    else
      Record(CallbackContext == nullptr ? L"callback set" : L"callback set with a context");
  } catch (const std::bad_alloc &) {
    // Not recorded; the registration itself holds.
  }
}

DWORD WINAPI DriverPackageUninstallW(PCWSTR DriverPackageInfPath, DWORD Flags, PINSTALLERINFO_W pInstallerInfo,
                                     BOOL *pNeedReboot) {
  try {
    std::wstring line = L"uninstall ";
    line += DriverPackageInfPath != nullptr ? DriverPackageInfPath : L"(null)";
    line += L" flags " + Hex(Flags);
    line += pInstallerInfo != nullptr ? L" installer-info given" : L" installer-info none";
    line += pNeedReboot != nullptr ? L" restart-flag given" : L" restart-flag none";
    line += L" windows " + WindowsVersionSeen();
    if (DriverPackageInfPath == nullptr) {
      Record(line + L" result " + std::to_wstring(ERROR_INVALID_PARAMETER));
      return ERROR_INVALID_PARAMETER;
    }
    rig::DifxAnswer answer;
    LSTATUS status = rig::LoadDifxAnswer(DriverPackageInfPath, answer);
    if (status != ERROR_SUCCESS) {
      Record(line + L" answer unreadable " + std::to_wstring(status));
      return static_cast<DWORD>(status);
    }
    size_t delivered = 0;
    if (s_callback != nullptr) {
      for (const rig::DifxEvent &event : answer.events) {
        s_callback(static_cast<DIFXAPI_LOG>(event.type), event.code, event.text.c_str(), s_callbackContext);
        ++delivered;
      }
    }
    if (pNeedReboot != nullptr) *pNeedReboot = answer.reboot ? TRUE : FALSE;
    Record(line + L" result " + std::to_wstring(answer.result) + L" restart " + (answer.reboot ? L"1" : L"0") +
           L" events " + std::to_wstring(answer.events.size()) + L" delivered " + std::to_wstring(delivered));
    return answer.result;
  } catch (const std::bad_alloc &) {
    return ERROR_OUTOFMEMORY;
  }
}

}  // extern "C"
