// The checks' world under Wine: a prefix that the rig set up (rigctl setup, a second
// switch device, that device's interface made absent; see the e2e scenario
// "conformance"), driven through the stand-in driver's control device.
#include "Fixture.h"

#include <cstdio>

#include "RigFailure.h"
#include "SwitchControl.h"

#include "Check.h"
#include "Checks.h"

namespace conformance {

bool RunningOnWine() {
  // Asked by TODO_WINE between a call and the check of its last error, which a failed
  // GetProcAddress (on Windows) would overwrite.
  const DWORD lastError = GetLastError();
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const bool wine = ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  SetLastError(lastError);
  return wine;
}

}  // namespace conformance

namespace conformance::fixture {
namespace {

// A failure of the rig's own calls ends the run: the checks cannot go on without it.
template <typename Act>
void WithControl(const char* what, Act act) {
  try {
    // One control handle per call: its requests are synchronous, and one thread's wait
    // for a pending read must not hold up another thread's delivery.
    rig::SwitchControl control;
    act(control);
  } catch (const rig::RigFailure& failure) {
    std::printf("fixture: %s failed: %s (error %lu)\n", what, Printable(failure.what).c_str(),
                static_cast<unsigned long>(failure.code));
    std::fflush(stdout);
    ExitProcess(2);
  }
}

}  // namespace

// Made by the scenario before the run (files, a hard link and a Unix symbolic link).
const char kScratchFolder[] = "C:\\TolmaricConformance\\";

bool Prepare() {
  // What the file checks make themselves is removed first, in case a run was cut short.
  RemoveDirectoryA(ScratchPath("created").c_str());
  RemoveDirectoryA(ScratchPath("taken-over").c_str());
  if (GetFileAttributesA(ScratchPath("plain.log").c_str()) == INVALID_FILE_ATTRIBUTES) {
    std::printf("fixture: no scratch folder %s\n", kScratchFolder);
    return false;
  }
  bool idle = false;
  WithControl("reading the switch state", [&](rig::SwitchControl& control) {
    RIG_SWITCH_STATE state = control.QueryState();
    idle = state.PendingReads == 0 && state.QueuedResults == 0;
    control.SetStatusAnswer(false, 0);
  });
  if (!idle) std::printf("fixture: the switch device is not idle (is a service reading it?)\n");
  RemoveKeyTree(kTestKey);
  return idle;
}

std::string ScratchPath(const std::string& name) { return kScratchFolder + name; }

std::wstring ScratchFolderW() { return L"C:\\TolmaricConformance"; }

void Finish() {
  RemoveDirectoryA(ScratchPath("created").c_str());
  RemoveDirectoryA(ScratchPath("taken-over").c_str());
}

void DeliverValue(DWORD value) {
  WithControl("delivering a value", [&](rig::SwitchControl& control) { control.DeliverValue(value); });
}

void FailNextRead() {
  WithControl("failing the next read", [](rig::SwitchControl& control) { control.FailNextRead(); });
}

void AnswerStatus(DWORD value) {
  WithControl("setting the status answer", [&](rig::SwitchControl& control) { control.SetStatusAnswer(false, value); });
}

void FailStatus() {
  WithControl("failing the status answer", [](rig::SwitchControl& control) { control.SetStatusAnswer(true, 0); });
}

bool WaitReadPending(DWORD timeoutMs) {
  bool pending = false;
  WithControl("waiting for a pending read",
              [&](rig::SwitchControl& control) { pending = control.WaitReadPending(timeoutMs); });
  return pending;
}

void CreateKey(const std::wstring& path) {
  HKEY key = nullptr;
  LSTATUS status =
      RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) {
    std::printf("fixture: RegCreateKeyExW(%s) failed: %ld\n", Printable(path).c_str(), static_cast<long>(status));
    ExitProcess(2);
  }
  RegCloseKey(key);
}

void SetValue(const std::wstring& path, const std::wstring& name, DWORD type, const void* data, DWORD size) {
  CreateKey(path);
  LSTATUS status = RegSetKeyValueW(HKEY_CURRENT_USER, path.c_str(), name.c_str(), type, data, size);
  if (status != ERROR_SUCCESS) {
    std::printf("fixture: RegSetKeyValueW(%s) failed: %ld\n", Printable(name).c_str(), static_cast<long>(status));
    ExitProcess(2);
  }
}

void RemoveKeyTree(const std::wstring& path) {
  LSTATUS status = RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());
  if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) {
    RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str());
    return;
  }
  std::printf("fixture: RegDeleteTreeW(%s) failed: %ld\n", Printable(path).c_str(), static_cast<long>(status));
  ExitProcess(2);
}

}  // namespace conformance::fixture

int wmain(int, wchar_t**) { return conformance::RunAll(); }
