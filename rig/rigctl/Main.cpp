// rigctl: sets up the Wine rig in a prefix and plays the hardware's part while
// the product runs. Run under Wine; see rig/README.md for the whole rig.
#include <windows.h>

#include "../common/RigFailure.h"
#include "../common/SwitchControl.h"
#include "../common/TimingStamps.h"
#include "../common/WlanAdapterStore.h"
#include "../common/WindowsVersion.h"
#include "Arguments.h"
#include "DifxCommands.h"
#include "DriverService.h"
#include "ObjectSecurity.h"
#include "ProductState.h"
#include "ResourceHolders.h"
#include "SwitchDevices.h"
#include "UninstallEntry.h"
#include "WlanCommands.h"

#include <cstdio>
#include <new>

namespace rig {
namespace {

// Run() returns one of these codes, and wmain() returns them for the errors it catches: 1 for a
// RigFailure or lack of memory, 2 for a UsageError. Code 3 is kept apart from 1 so that a script
// can tell a wait that ran out from a command that broke.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitTimedOut = 3;

// Used by switch wait-read when no time is given; entry run and run-line fall back to the longer
// one, since they wait for a whole program to end.
constexpr DWORD kDefaultWaitMs = 10000;
constexpr DWORD kDefaultEntryWaitMs = 60000;

// Goes to stdout for help and to stderr after a UsageError. Both print it through %ls, so the
// percent signs in %SystemRoot% stay plain text; used as a format string itself, they would be
// read as conversions.
const wchar_t kUsage[] =
    L"usage: rigctl COMMAND ...\n"
    L"  setup [--no-interface] [--adapters N]\n"
    L"                        start the driver; add the switch device (hardware ID ACPI\\ULVOABC6) with its\n"
    L"                        interface unless one exists; the INF; N WLAN adapters (default 1, radio on)\n"
    L"                        unless adapters exist; the uninstall keys; the stand-in wlanapi.dll in the\n"
    L"                        system folder, with its overrides; the difxapi override of Morvathen.exe (it\n"
    L"                        then starts only with a DIFXAPI.dll beside it)\n"
    L"  driver start|stop     start (installing it first) or stop the stand-in driver; start relinks interfaces\n"
    L"  device add [--hwid ID] [--no-interface]\n"
    L"                        add a present root device with the hardware ID and a switch interface\n"
    L"  device list           the rig's root devices and the switch interfaces\n"
    L"  interface link|unlink make every switch interface present (Linked = 1) or absent (Linked = 0)\n"
    L"  inf write             write the INF with the model line for ACPI\\ULVOABC6\n"
    L"  inf add NAME          write one more such INF, NAME in %SystemRoot%\\inf: one more driver in the list\n"
    L"  switch deliver V...   complete the pending read (or the next reads) with these values\n"
    L"  switch not-ready      make the pending read, or the next one, fail with ERROR_NOT_READY\n"
    L"  switch status V|fail  answer the status request with V from now on, or make it fail\n"
    L"  switch show           the switch device's counters\n"
    L"  switch wait-read [MS] wait until a read is pending (default 10000 ms; exit code 3 on timeout)\n"
    L"  wlan add [--guid G] [--description D] [--phys N] [--software S] [--hardware S]\n"
    L"  wlan set INDEX [--phy P] [--software S] [--hardware S] [--query-error E] [--set-error E]\n"
    L"                        S is on, off or unknown; E a Windows error code the call fails with (0: none)\n"
    L"  wlan show | calls | clear\n"
    L"  override EXE          make EXE load the stand-in wlanapi.dll from the system folder\n"
    L"  airplane on|off|clear|value N\n"
    L"  keys add | show       the product's two uninstall keys with their subkeys\n"
    L"  difx answer INF [--result E] [--restart] [--event TYPE CODE TEXT]...\n"
    L"                        what the stand-in DIFXAPI.dll answers for the INF (its file name): the result,\n"
    L"                        the restart flag, and the log events it hands to the registered callback first\n"
    L"  difx calls | clear    the calls the stand-in recorded, one line each; clear drops calls and answers\n"
    L"  windows-version       GetVersionExW and RtlGetVersion as this program (no compatibility manifest) sees them\n"
    L"  security PATH         owner and access list of the folder or file itself, as GetSecurityInfo reads them\n"
    L"  hold PATH MS          open PATH for reading without delete sharing, print \"held\", keep it open MS ms\n"
    L"  entry run VALUE [MS]  run the command line in VALUE (UninstallString or QuietUninstallString) of the\n"
    L"                        product's uninstall entry as it stands, wait (default 60000 ms; exit code 3 on\n"
    L"                        timeout) and print its exit code\n"
    L"  run-line FILE [MS]    run the command line written in FILE (UTF-8) as it stands, wait and print its\n"
    L"                        exit code, as entry run does\n"
    L"  stamps clear | show   turn the benchmark's time stamps on and empty them, or print them: the counter\n"
    L"                        frequency, one line per stamp (read-completion by switch deliver, wlan-open and\n"
    L"                        wlan-set by the stand-in wlanapi.dll) and how many found no room\n"
    L"exit codes: 0 done, 1 failed, 2 bad command line, 3 timed out\n";

// Links every interface of the switch class to the running driver.
void LinkInterfaces(SwitchControl &control) {
  // The list also holds interfaces that are not present, so those get their link in the driver
  // too.
  for (const SwitchInterface &entry : ListSwitchInterfaces()) control.LinkInterface(entry.path);
}

// The driver must be running before SwitchControl is opened, and StartSwitchDriver() returns only
// then. Starting a driver that already runs is no error, so this may be repeated and simply links
// the interfaces again.
int StartDriver() {
  StartSwitchDriver();
  SwitchControl control;
  LinkInterfaces(control);
  wprintf(L"driver running\n");
  return kExitOk;
}

// With an interface, the control is opened before the device is made, so a driver that does not
// run stops the command while nothing has been added. Without one the driver is not needed.
// AddSwitchDevice() returns the interface path in the first case and the device's instance ID in
// the second, hence the two output lines.
int AddDevice(const std::wstring &hardwareId, bool withInterface) {
  if (withInterface) {
    SwitchControl control;  // fails early when the driver does not run
    std::wstring path = AddSwitchDevice(hardwareId, true);
    control.LinkInterface(path);
    wprintf(L"interface %ls\n", path.c_str());
  } else {
    wprintf(L"device %ls\n", AddSwitchDevice(hardwareId, false).c_str());
  }
  return kExitOk;
}

// Reads every option before the first change, so a wrong option leaves the prefix as it was. The
// steps after that can be run again on a rig that is already set up: the device and the adapters
// are added only where there are none, and the keys, the INF, the DLL and the overrides are
// written anew.
int Setup(Arguments &args) {
  bool withInterface = true;
  DWORD adapters = 1;
  while (!args.Empty()) {
    std::wstring option = args.Take(L"option");
    if (option == L"--no-interface")
      withInterface = false;
    else if (option == L"--adapters")
      adapters = ParseNumber(args.Take(L"adapter count"), L"--adapters");
    else
      throw UsageError{L"unknown option \"" + option + L"\""};
  }
  // Comes first because AddDevice() with an interface needs the running driver.
  StartDriver();
  // One existing rig device is enough to skip this step, whatever its hardware ID and whether or
  // not it has an interface; --no-interface therefore matters only when the device is made here.
  if (ListSwitchDevices().empty()) AddDevice(kSwitchHardwareId, withInterface);
  wprintf(L"inf %ls\n", WriteSwitchInf().c_str());
  std::vector<WlanAdapter> existing;
  CheckStatus(LoadAdapters(existing), L"reading the WLAN adapters");
  // The count applies to an empty store only: with one adapter present, --adapters 3 adds none,
  // and with no adapter present it adds three. --adapters 0 leaves an empty store empty.
  if (existing.empty()) {
    for (DWORD i = 0; i < adapters; ++i) {
      // An argument list without words makes AddWlanAdapter() act as a plain "wlan add" with no
      // options.
      Arguments defaults(0, nullptr);
      wprintf(L"wlan adapter %lu\n", static_cast<unsigned long>(AddWlanAdapter(defaults)));
    }
  }
  CreateUninstallKeys();
  wprintf(L"wlanapi %ls\n", InstallWlanStandIn().c_str());
  SetNativeOverride(L"Tolmaric.exe", L"wlanapi");
  SetNativeOverride(L"rigprobe.exe", L"wlanapi");
  SetNativeOverride(L"Morvathen.exe", L"difxapi");
  wprintf(L"rig ready\n");
  return kExitOk;
}

// Left-over words are refused before the action runs, so "driver stop now" ends with a usage error
// and the driver keeps running.
int Driver(Arguments &args) {
  std::wstring action = args.Take(L"start or stop");
  args.ExpectEnd();
  if (action == L"start") return StartDriver();
  if (action != L"stop") throw UsageError{L"driver takes start or stop, not \"" + action + L"\""};
  StopSwitchDriver();
  wprintf(L"driver stopped\n");
  return kExitOk;
}

// "add" does not look for an existing device as setup does, so running it twice asks for two
// devices. Its options are all read before AddDevice() changes anything, and a repeated --hwid
// keeps the last ID.
int Device(Arguments &args) {
  std::wstring action = args.Take(L"add or list");
  if (action == L"list") {
    args.ExpectEnd();
    // Devices and interfaces are printed as two separate lists, so a device added with
    // --no-interface shows up only in the first.
    for (const SwitchDevice &device : ListSwitchDevices())
      wprintf(L"device %ls hardware-ids %ls\n", device.instanceId.c_str(), device.hardwareIds.c_str());
    for (const SwitchInterface &entry : ListSwitchInterfaces())
      wprintf(L"interface %ls linked %d\n", entry.path.c_str(), entry.linked ? 1 : 0);
    return kExitOk;
  }
  if (action != L"add") throw UsageError{L"device takes add or list, not \"" + action + L"\""};
  std::wstring hardwareId = kSwitchHardwareId;
  bool withInterface = true;
  while (!args.Empty()) {
    std::wstring option = args.Take(L"option");
    if (option == L"--hwid")
      hardwareId = args.Take(L"hardware ID");
    else if (option == L"--no-interface")
      withInterface = false;
    else
      throw UsageError{L"unknown option \"" + option + L"\""};
  }
  return AddDevice(hardwareId, withInterface);
}

// An interface has two separate states: the linked flag, which decides whether SetupAPI lists it
// as present, and its link in the driver, made through SwitchControl. "link" sets both, while
// "unlink" changes only the flag and so works without a running driver.
int Interface(Arguments &args) {
  std::wstring action = args.Take(L"link or unlink");
  args.ExpectEnd();
  if (action != L"link" && action != L"unlink")
    throw UsageError{L"interface takes link or unlink, not \"" + action + L"\""};
  std::vector<SwitchInterface> interfaces = ListSwitchInterfaces();
  // With an empty list the loop below would do nothing and the command would report success, so
  // this ends it with exit code 1 instead.
  if (interfaces.empty()) Fail(L"there is no switch interface (rigctl device add)");
  for (const SwitchInterface &entry : interfaces) {
    SetInterfaceLinked(entry.path, action == L"link");
    wprintf(L"interface %ls linked %d\n", entry.path.c_str(), action == L"link" ? 1 : 0);
  }
  if (action == L"link") {
    SwitchControl control;
    LinkInterfaces(control);
  }
  return kExitOk;
}

// Prints one name and value per line.
void PrintSwitchState(const RIG_SWITCH_STATE &state) {
  wprintf(
      L"open-handles %lu\npending-reads %lu\nqueued-results %lu\nreads-completed %lu\nreads-not-ready %lu\n"
      L"reads-cancelled %lu\nstatus-requests %lu\n",
      state.OpenHandles, state.PendingReads, state.QueuedResults, state.ReadsCompleted, state.ReadsNotReady,
      state.ReadsCancelled, state.StatusRequests);
  // The value means nothing while the answer is a failure: "switch status fail" stores 0 with it,
  // which would otherwise read as a real answer of 0.
  if (state.StatusFail)
    wprintf(L"status-answer fail\n");
  else
    wprintf(L"status-answer %lu\n", state.StatusValue);
  wprintf(L"links %lu\n", state.Links);
}

// Each branch reads and checks its words before it opens SwitchControl, so a mistyped command ends
// with exit code 2 even when the driver is not running.
int Switch(Arguments &args) {
  std::wstring action = args.Take(L"switch command");
  if (action == L"deliver") {
    // All values are parsed before the first is delivered: "deliver 1 x" fails on the x and the
    // pending read does not get the 1. Otherwise a mistake in the last word would leave the
    // product with half of the sequence.
    std::vector<DWORD> values;
    // Taken outside the loop so that "deliver" without a value is a usage error.
    values.push_back(ParseNumber(args.Take(L"switch value"), L"switch value"));
    while (!args.Empty()) values.push_back(ParseNumber(args.Take(L"switch value"), L"switch value"));
    SwitchControl control;
    // One call per value, in the order of the command line.
    for (DWORD value : values) control.DeliverValue(value);
    return kExitOk;
  }
  if (action == L"not-ready") {
    args.ExpectEnd();
    SwitchControl().FailNextRead();
    return kExitOk;
  }
  if (action == L"status") {
    std::wstring answer = args.Take(L"status answer (a value or fail)");
    args.ExpectEnd();
    bool fail = answer == L"fail";
    // Any word other than "fail" must be a number; the 0 only fills the parameter when the request
    // is to fail.
    DWORD value = fail ? 0 : ParseNumber(answer, L"status answer");
    SwitchControl().SetStatusAnswer(fail, value);
    return kExitOk;
  }
  if (action == L"show") {
    args.ExpectEnd();
    PrintSwitchState(SwitchControl().QueryState());
    return kExitOk;
  }
  if (action == L"wait-read") {
    DWORD timeout = args.Empty() ? kDefaultWaitMs : ParseNumber(args.Take(L"timeout"), L"timeout");
    args.ExpectEnd();
    // A false result means that the time ran out, which gives exit code 3 and a message on stderr,
    // leaving stdout empty.
    if (SwitchControl().WaitReadPending(timeout)) return kExitOk;
    fwprintf(stderr, L"rigctl: no read became pending within %lu ms\n", static_cast<unsigned long>(timeout));
    return kExitTimedOut;
  }
  throw UsageError{L"unknown switch command \"" + action + L"\""};
}

// "add" and "set" hand the remaining words to functions that read the options themselves, so they
// are handled before ExpectEnd(); the other actions take no further words.
int Wlan(Arguments &args) {
  std::wstring action = args.Take(L"wlan command");
  if (action == L"add") {
    wprintf(L"wlan adapter %lu\n", static_cast<unsigned long>(AddWlanAdapter(args)));
    return kExitOk;
  }
  if (action == L"set") {
    SetWlanAdapter(args);
    return kExitOk;
  }
  args.ExpectEnd();
  if (action == L"show")
    ShowWlanAdapters();
  else if (action == L"calls")
    ShowWlanSetCalls();
  else if (action == L"clear")
    ClearWlanAdapters();
  else
    throw UsageError{L"unknown wlan command \"" + action + L"\""};
  return kExitOk;
}

// "on" and "off" are short for the values 1 and 0, and "value N" stores any 32-bit number,
// including ones that are neither. "clear" removes the registry key altogether, which is a
// different state from "off".
int Airplane(Arguments &args) {
  std::wstring action = args.Take(L"on, off, clear or value N");
  if (action == L"on")
    SetAirplaneMode(1);
  else if (action == L"off")
    SetAirplaneMode(0);
  else if (action == L"value")
    SetAirplaneMode(ParseNumber(args.Take(L"value"), L"airplane value"));
  else if (action == L"clear")
    ClearAirplaneMode();
  else
    throw UsageError{L"airplane takes on, off, clear or value N, not \"" + action + L"\""};
  args.ExpectEnd();
  return kExitOk;
}

// "add" goes on to the listing as well, so both actions print the keys that exist afterwards.
int Keys(Arguments &args) {
  std::wstring action = args.Take(L"add or show");
  args.ExpectEnd();
  if (action == L"add")
    CreateUninstallKeys();
  else if (action != L"show")
    throw UsageError{L"keys takes add or show, not \"" + action + L"\""};
  for (const std::wstring &key : ListUninstallKeys()) wprintf(L"%ls\n", key.c_str());
  return kExitOk;
}

int Difx(Arguments &args) {
  std::wstring action = args.Take(L"answer, calls or clear");
  if (action == L"answer") {
    SetDifxAnswer(args);
    return kExitOk;
  }
  // Only "answer" takes more words, and it has already returned here.
  args.ExpectEnd();
  if (action == L"calls")
    ShowDifxCalls();
  else if (action == L"clear")
    ClearDifxCalls();
  else
    throw UsageError{L"difx takes answer, calls or clear, not \"" + action + L"\""};
  return kExitOk;
}

// The exit code of the command that was run is printed and not passed on: when the uninstaller
// ends with 5, the output is "exit code 5" and rigctl itself returns 0. A script must read the
// line to learn how the program ended.
int Entry(Arguments &args) {
  if (args.Take(L"run") != L"run") throw UsageError{L"entry takes run"};
  std::wstring value = args.Take(L"value name");
  DWORD timeout = args.Empty() ? kDefaultEntryWaitMs : ParseNumber(args.Take(L"timeout"), L"timeout");
  args.ExpectEnd();
  DWORD exitCode = 0;
  // False means only that the time ran out. The program is still running then and exitCode has not
  // been set, so it is not printed.
  if (!RunUninstallCommand(value, timeout, exitCode)) {
    fwprintf(stderr, L"rigctl: the command in %ls did not end within %lu ms\n", value.c_str(),
             static_cast<unsigned long>(timeout));
    return kExitTimedOut;
  }
  wprintf(L"exit code %lu\n", static_cast<unsigned long>(exitCode));
  return kExitOk;
}

// Reports in the same way as Entry(): the program's exit code is on stdout, and rigctl's own code
// tells only whether the program was run and ended in time.
int RunLine(Arguments &args) {
  std::wstring file = args.Take(L"file");
  DWORD timeout = args.Empty() ? kDefaultEntryWaitMs : ParseNumber(args.Take(L"timeout"), L"timeout");
  args.ExpectEnd();
  DWORD exitCode = 0;
  if (!RunCommandLineFile(file, timeout, exitCode)) {
    fwprintf(stderr, L"rigctl: the command line in %ls did not end within %lu ms\n", file.c_str(),
             static_cast<unsigned long>(timeout));
    return kExitTimedOut;
  }
  wprintf(L"exit code %lu\n", static_cast<unsigned long>(exitCode));
  return kExitOk;
}

int Stamps(Arguments &args) {
  std::wstring action = args.Take(L"clear or show");
  args.ExpectEnd();
  if (action == L"clear") {
    ClearStamps();
    return kExitOk;
  }
  if (action != L"show") throw UsageError{L"stamps takes clear or show, not \"" + action + L"\""};
  StampLog log = ReadStamps();
  // Dividing the difference of two stamps by this gives seconds: at a frequency of 10000000,
  // stamps 25000 apart lie 2.5 ms apart.
  wprintf(L"frequency %lld\n", log.frequency);
  for (const Stamp &stamp : log.stamps)
    wprintf(L"stamp %ls %lld process %lu thread %lu\n", StampKindName(stamp.kind), stamp.counter,
            static_cast<unsigned long>(stamp.processId), static_cast<unsigned long>(stamp.threadId));
  // Any number above 0 means that the list above is incomplete.
  wprintf(L"dropped %lu\n", static_cast<unsigned long>(log.dropped));
  return kExitOk;
}

// Keeps a file from being deleted or renamed for a while, as a program still reading
// it would.
void HoldFile(const std::wstring &path, DWORD milliseconds) {
  // Sharing only reads makes others' attempts to open the file for writing or deleting fail with a
  // sharing violation. The handle is closed when the function returns, which ends the hold.
  FileHandle file(
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  Check(file.valid(), L"opening " + path);
  wprintf(L"held\n");
  // Output to a pipe or file is buffered, so without the flush a script waiting for "held" would
  // see it only after the hold is over.
  fflush(stdout);
  Sleep(milliseconds);
}

// Takes the first word and passes the rest to the command's function. The result is the exit code;
// a wrong command line or a failed step leaves by exception and is turned into an exit code by
// wmain().
int Run(Arguments &args) {
  std::wstring command = args.Take(L"command");
  if (command == L"setup") return Setup(args);
  if (command == L"driver") return Driver(args);
  if (command == L"device") return Device(args);
  if (command == L"interface") return Interface(args);
  if (command == L"inf") {
    std::wstring action = args.Take(L"write or add");
    if (action == L"add") {
      std::wstring name = args.Take(L"INF file name");
      args.ExpectEnd();
      // WriteSwitchInf() checks the name itself and reports a bad one as a failure, so that ends
      // with exit code 1 and without the usage text.
      wprintf(L"inf %ls\n", WriteSwitchInf(name).c_str());
      return kExitOk;
    }
    if (action != L"write") throw UsageError{L"inf takes write or add NAME"};
    args.ExpectEnd();
    wprintf(L"inf %ls\n", WriteSwitchInf().c_str());
    return kExitOk;
  }
  if (command == L"difx") return Difx(args);
  if (command == L"windows-version") {
    args.ExpectEnd();
    wprintf(L"%ls", DescribeWindowsVersion().c_str());
    return kExitOk;
  }
  if (command == L"switch") return Switch(args);
  if (command == L"wlan") return Wlan(args);
  if (command == L"override") {
    std::wstring exe = args.Take(L"program file name");
    args.ExpectEnd();
    // The library is fixed to wlanapi here; the difxapi override is set by setup alone.
    SetNativeOverride(exe, L"wlanapi");
    return kExitOk;
  }
  if (command == L"airplane") return Airplane(args);
  if (command == L"keys") return Keys(args);
  if (command == L"entry") return Entry(args);
  if (command == L"run-line") return RunLine(args);
  if (command == L"stamps") return Stamps(args);
  if (command == L"security") {
    std::wstring path = args.Take(L"path");
    args.ExpectEnd();
    ShowObjectSecurity(path);
    return kExitOk;
  }
  if (command == L"hold") {
    std::wstring path = args.Take(L"path");
    // Unlike the timeouts of the waiting commands, this time has no default.
    DWORD milliseconds = ParseNumber(args.Take(L"time to hold"), L"time to hold");
    args.ExpectEnd();
    HoldFile(path, milliseconds);
    return kExitOk;
  }
  if (command == L"help" || command == L"--help") {
    wprintf(L"%ls", kUsage);
    return kExitOk;
  }
  throw UsageError{L"unknown command \"" + command + L"\""};
}

}  // namespace
}  // namespace rig

// Turns each outcome into an exit code. The handlers for UsageError and RigFailure flush stdout
// before writing to stderr, so that when both go to the same file the error follows the lines the
// command had already printed.
int wmain(int argc, wchar_t **argv) {
  try {
    rig::Arguments args(argc, argv);
    int code = rig::Run(args);
    fflush(stdout);
    return code;
  } catch (const rig::UsageError &error) {
    fflush(stdout);
    fwprintf(stderr, L"rigctl: %ls\n%ls", error.message.c_str(), rig::kUsage);
    return rig::kExitUsage;
  } catch (const rig::RigFailure &failure) {
    fflush(stdout);
    fwprintf(stderr, L"rigctl: %ls\n", rig::DescribeFailure(failure).c_str());
    return rig::kExitFailed;
  } catch (const std::bad_alloc &) {
    // A fixed text, because building a message could need the memory that has just run out.
    fwprintf(stderr, L"rigctl: out of memory\n");
    return rig::kExitFailed;
  }
}
