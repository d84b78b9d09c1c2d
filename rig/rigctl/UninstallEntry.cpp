/*
 * Runs a command line taken from the registry as a process of its own, and waits a limited time
 * for its exit code.
 */
#include "UninstallEntry.h"

#include "../common/RigFailure.h"
#include "../common/RigRegistry.h"
#include "ResourceHolders.h"

#include <vector>

namespace rig {
namespace {

constexpr const wchar_t kProductEntry[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Sarnelix";

}  // namespace

bool RunUninstallCommand(const std::wstring &valueName, DWORD timeoutMs, DWORD &exitCode) {
  RegistryKey key;
  CheckStatus(OpenMachineKey(kProductEntry, KEY_QUERY_VALUE, false, key),
              std::wstring(L"opening HKLM\\") + kProductEntry);
  std::wstring command;
  CheckStatus(ReadString(key.get(), valueName.c_str(), command), L"reading " + valueName);

  // CreateProcessW may write into the command line it is given.
  std::vector<wchar_t> line(command.begin(), command.end());
  // The range copied above leaves out the string's terminator, which CreateProcessW needs.
  line.push_back(L'\0');
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started = {};
  // Without an application name, CreateProcessW takes the program from the start of the command
  // line, so quotes in the value matter.
  Check(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started) != FALSE,
        L"starting " + command);
  // The caller owns both handles, so holders take them before the first return.
  KernelHandle process(started.hProcess);
  KernelHandle thread(started.hThread);

  DWORD waited = WaitForSingleObject(process.get(), timeoutMs);
  // exitCode is left untouched here.
  if (waited == WAIT_TIMEOUT) return false;
  Check(waited == WAIT_OBJECT_0, L"waiting for " + command);
  Check(GetExitCodeProcess(process.get(), &exitCode) != FALSE, L"reading the exit code of " + command);
  return true;
}

}  // namespace rig
