/*
 * Asks Windows for its version in two ways and returns both answers as text, so that a difference
 * between them shows. Any step that fails throws RigFailure.
 */
#include "WindowsVersion.h"

#include <windows.h>

#include "RigFailure.h"

namespace rig {
namespace {

std::wstring VersionText(const OSVERSIONINFOW &info) {
  return std::to_wstring(info.dwMajorVersion) + L"." + std::to_wstring(info.dwMinorVersion) + L"." +
         std::to_wstring(info.dwBuildNumber);
}

using RtlGetVersionFunction = LONG(WINAPI *)(OSVERSIONINFOW *);

}  // namespace

std::wstring DescribeWindowsVersion() {
  OSVERSIONINFOW seen{};
  // Both calls require the structure's size to be filled in beforehand.
  seen.dwOSVersionInfoSize = sizeof(seen);
  Check(GetVersionExW(&seen) != FALSE, L"GetVersionExW");

  // ntdll is loaded into every process; RtlGetVersion is not in the SDK's import
  // libraries for user mode.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  Check(ntdll != nullptr, L"GetModuleHandleW(ntdll.dll)");
  auto rtlGetVersion =
      reinterpret_cast<RtlGetVersionFunction>(reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlGetVersion")));
  Check(rtlGetVersion != nullptr, L"GetProcAddress(RtlGetVersion)");
  OSVERSIONINFOW system{};
  system.dwOSVersionInfoSize = sizeof(system);
  LONG status = rtlGetVersion(&system);
  // RtlGetVersion returns its status directly and 0 is success, so the code comes from the return
  // value and not from GetLastError().
  if (status != 0) Fail(L"RtlGetVersion", static_cast<DWORD>(status));
  return L"GetVersionExW " + VersionText(seen) + L"\nRtlGetVersion " + VersionText(system) + L"\n";
}

}  // namespace rig
