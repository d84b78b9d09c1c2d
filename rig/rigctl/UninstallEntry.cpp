/*
 * Runs a command line taken from the product's uninstall entry or from a text file and waits a
 * limited time for the program to end. Both public functions only fetch the text; RunCommand()
 * starts it and reports the result. False means a timeout, while every other failure throws.
 */
#include "UninstallEntry.h"

#include "../common/RigFailure.h"
#include "../common/RigRegistry.h"
#include "ResourceHolders.h"

#include <vector>

namespace rig {
namespace {

constexpr const wchar_t kProductEntry[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Sarnelix";

// Starts the command line as it stands and waits for it.
bool RunCommand(const std::wstring &command, DWORD timeoutMs, DWORD &exitCode) {
  // CreateProcessW may write into the command line it is given.
  std::vector<wchar_t> line(command.begin(), command.end());
  line.push_back(L'\0');
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started = {};
  Check(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started) != FALSE,
        L"starting " + command);
  // These own the handles from here on, so each way out closes them. Closing them does not end the
  // process, which is why it runs on after a timeout.
  KernelHandle process(started.hProcess);
  KernelHandle thread(started.hThread);

  DWORD waited = WaitForSingleObject(process.get(), timeoutMs);
  if (waited == WAIT_TIMEOUT) return false;
  Check(waited == WAIT_OBJECT_0, L"waiting for " + command);
  Check(GetExitCodeProcess(process.get(), &exitCode) != FALSE, L"reading the exit code of " + command);
  return true;
}

}  // namespace

bool RunUninstallCommand(const std::wstring &valueName, DWORD timeoutMs, DWORD &exitCode) {
  RegistryKey key;
  CheckStatus(OpenMachineKey(kProductEntry, KEY_QUERY_VALUE, false, key),
              std::wstring(L"opening HKLM\\") + kProductEntry);
  std::wstring command;
  CheckStatus(ReadString(key.get(), valueName.c_str(), command), L"reading " + valueName);
  return RunCommand(command, timeoutMs, exitCode);
}

bool RunCommandLineFile(const std::wstring &path, DWORD timeoutMs, DWORD &exitCode) {
  FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  Check(file.valid(), L"opening " + path);
  std::vector<char> bytes(8192);
  DWORD read = 0;
  // A completely filled buffer is refused because the file might go on, so the limit is 8191
  // bytes. An empty file is refused as well.
  Check(ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) != FALSE && read > 0 &&
            read < bytes.size(),
        L"reading " + path);
  while (read > 0 && (bytes[read - 1] == '\n' || bytes[read - 1] == '\r')) --read;
  // UTF-8 never has fewer bytes than its UTF-16 form has units, so this size is enough: "é" takes
  // two bytes and becomes one unit. The resize below cuts off the rest.
  std::wstring command(read, L'\0');
  int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(read), &command[0],
                                   static_cast<int>(command.size()));
  // A file of line ends only has no bytes left here, so the conversion returns 0 and it fails too.
  Check(length > 0, L"reading " + path + L" as UTF-8");
  command.resize(static_cast<size_t>(length));
  return RunCommand(command, timeoutMs, exitCode);
}

}  // namespace rig
