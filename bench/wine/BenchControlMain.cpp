// benchctl: the Wine benchmark's hands inside the prefix (bench/wine-bench runs it). It
// times what the benchmark measures with the same clock as the rig's stamps, without a
// program start of its own inside any measured interval. Prints one result line.
#include <windows.h>

#include "CommandTimer.h"
#include "ReferenceRegistration.h"
#include "RigFailure.h"
#include "ServiceTimer.h"
#include "SwitchChanges.h"
#include "WlanCallCost.h"

#include <cstdio>
#include <cwchar>
#include <new>
#include <string>

namespace {

// The last line of kUsage spells out these three codes for the caller, so the two must change
// together.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// The usage text repeats both defaults as plain numbers. The changes command takes no MS argument,
// so it always runs with this timeout.
constexpr DWORD kDefaultTimeoutMs = 30000;
constexpr DWORD kDefaultSettleMs = 150;

const wchar_t kUsage[] =
    L"usage: benchctl COMMAND ...\n"
    L"  register SERVICE PATH   register the program as a service the way the product registers itself, but\n"
    L"                          started on demand\n"
    L"  start SERVICE [MS]      start the service; prints returned-ms (StartServiceW until it returned),\n"
    L"                          running-ms (until RUNNING) and its process\n"
    L"  stop SERVICE [MS]       stop the running service; prints stopped-ms (until STOPPED) and ended-ms (until\n"
    L"                          its process has ended)\n"
    L"  time COMMAND-LINE [MS]  run the command line as it stands (one argument); prints elapsed-ms and exit-code\n"
    L"  changes COUNT [SETTLE]  empty the stamps, then COUNT switch changes, each flipping every WLAN adapter's\n"
    L"                          radio (all in one state), SETTLE ms (default 150) before and after each delivery;\n"
    L"                          prints changes\n"
    L"  wlan-calls ROUNDS       time the WLAN DLL's own calls: ROUNDS of an enumeration, a query of every adapter\n"
    L"                          and a set of the first; prints adapters, enumerate-us, query-us and set-us per call\n"
    L"MS is how long to wait (default 30000). Exit codes: 0 done, 1 failed, 2 bad command line\n";

// Thrown for a bad command line, from the parsing helpers as well as from Run. It has no base
// class, so only a handler that names it catches it; wmain has that handler.
struct UsageError {
  std::wstring message;
};

// Accepts plain decimal digits from 0 to 0x7FFFFFFF: "150" gives 150, while "15x" stops the
// conversion at the x and is refused.
DWORD ParseCount(const wchar_t *text, const wchar_t *what) {
  wchar_t *end = nullptr;
  unsigned long value = wcstoul(text, &end, 10);
  // The first-character test is needed because wcstoul skips leading blanks and takes a sign, so
  // "-1" would wrap to a huge value. It also refuses an empty string. A number too large for
  // wcstoul comes back as ULONG_MAX, which the upper limit refuses.
  if (*text < L'0' || *text > L'9' || *end != L'\0' || value > 0x7FFFFFFFUL)
    throw UsageError{std::wstring(what) + L" must be a number, not \"" + text + L"\""};
  return static_cast<DWORD>(value);
}

// The optional last argument, or its default.
DWORD Optional(int argc, wchar_t **argv, int index, DWORD fallback, const wchar_t *what) {
  // With index 3, an argc of 3 gives the fallback, 4 parses argv[3], and 5 is refused.
  if (argc > index + 1) throw UsageError{L"too many arguments"};
  return argc > index ? ParseCount(argv[index], what) : fallback;
}

// Returns only on success; every failure leaves as an exception that wmain turns into an exit
// code. Each branch prints after its work has returned, so a failed command leaves no result line
// on standard output.
int Run(int argc, wchar_t **argv) {
  // Every command has at least one argument, so past this check argv[2] can be read in all
  // branches.
  if (argc < 3) throw UsageError{L"missing command or its argument"};
  std::wstring command = argv[1];
  if (command == L"register") {
    if (argc != 4) throw UsageError{L"register takes SERVICE and PATH"};
    RegisterReferenceService(argv[2], argv[3]);
    wprintf(L"registered %ls\n", argv[2]);
  } else if (command == L"start") {
    // Optional runs before the call it feeds, so a bad MS or a surplus argument is refused before
    // the service is touched.
    StartTiming timing = StartAndTimeService(argv[2], Optional(argc, argv, 3, kDefaultTimeoutMs, L"MS"));
    wprintf(L"returned-ms %.3f running-ms %.3f process %lu\n", timing.returnedMs, timing.runningMs,
            static_cast<unsigned long>(timing.processId));
  } else if (command == L"stop") {
    StopTiming timing = StopAndTimeService(argv[2], Optional(argc, argv, 3, kDefaultTimeoutMs, L"MS"));
    wprintf(L"stopped-ms %.3f ended-ms %.3f\n", timing.stoppedMs, timing.endedMs);
  } else if (command == L"time") {
    // The exit code of the timed program is only printed; benchctl still ends with 0 when that
    // program reports an error.
    CommandTiming timing = TimeCommand(argv[2], Optional(argc, argv, 3, kDefaultTimeoutMs, L"MS"));
    wprintf(L"elapsed-ms %.3f exit-code %lu\n", timing.elapsedMs, static_cast<unsigned long>(timing.exitCode));
  } else if (command == L"changes") {
    DWORD count = ParseCount(argv[2], L"COUNT");
    MakeSwitchChanges(count, Optional(argc, argv, 3, kDefaultSettleMs, L"SETTLE"), kDefaultTimeoutMs);
    wprintf(L"changes %lu\n", static_cast<unsigned long>(count));
  } else if (command == L"wlan-calls") {
    if (argc != 3) throw UsageError{L"wlan-calls takes ROUNDS"};
    WlanCallCost cost = MeasureWlanCalls(ParseCount(argv[2], L"ROUNDS"));
    wprintf(L"adapters %lu enumerate-us %.2f query-us %.2f set-us %.2f\n", static_cast<unsigned long>(cost.adapters),
            cost.enumerateUs, cost.queryUs, cost.setUs);
  } else {
    throw UsageError{L"unknown command \"" + command + L"\""};
  }
  return kExitOk;
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
  try {
    int code = Run(argc, argv);
    fflush(stdout);
    return code;
  } catch (const UsageError &error) {
    // No line break follows the usage text in the format because kUsage ends with its own.
    fwprintf(stderr, L"benchctl: %ls\n%ls", error.message.c_str(), kUsage);
    return kExitUsage;
  } catch (const rig::RigFailure &failure) {
    // The command line was well formed here, so the reason is printed without the usage text.
    fwprintf(stderr, L"benchctl: %ls\n", rig::DescribeFailure(failure).c_str());
    return kExitFailed;
  } catch (const std::bad_alloc &) {
    fwprintf(stderr, L"benchctl: out of memory\n");
    return kExitFailed;
  }
}
