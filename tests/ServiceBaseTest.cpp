// The service framework against the simulated dispatcher: status reports with their
// checkpoints, the lifecycle wrappers' three outcomes, the control mapping and the
// event-log entries.
#include <mutex>
#include <stdexcept>
#include <string>

#include "ProductRules.h"
#include "ServiceHarness.h"
#include "WinsimFixture.h"

namespace {

// How a lifecycle operation of the test service ends. Act turns the last two into the two kinds of
// exception the wrappers tell apart: a thrown DWORD, whose value is an error code, and anything
// else.
enum class Outcome { Normal, WindowsError, OtherException };

// A service whose lifecycle operations do what the test asks and record their calls.
class TestService : public CServiceBase {
 public:
  TestService()
      : CServiceBase(SERVICE_NAME, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_POWEREVENT) {
    m_hFinish = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_hStopEntered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_hRunningReported = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_hStartWaitsForStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~TestService() override {
    CloseHandle(m_hFinish);
    CloseHandle(m_hStopEntered);
    CloseHandle(m_hRunningReported);
    CloseHandle(m_hStartWaitsForStop);
  }

  Outcome start = Outcome::Normal;
  bool reportRunning = true;
  // The start reports RUNNING only once a stop has begun, and the stop goes on only
  // after that report.
  bool reportRunningDuringStop = false;
  Outcome stop = Outcome::Normal;
  Outcome pause = Outcome::Normal;
  Outcome cont = Outcome::Normal;
  Outcome shutdown = Outcome::Normal;

  // Lets OnStart return; it reports STOPPED first when it reported RUNNING.
  void Finish() { SetEvent(m_hFinish); }
  // With reportRunningDuringStop: true once OnStart waits for the stop, so that the
  // service thread sends nothing when the stop comes (a report of the service thread
  // that the service manager holds back until the handler returns would never let the
  // start report RUNNING while the stop waits for it).
  bool WaitUntilStartWaitsForStop() { return WaitForSingleObject(m_hStartWaitsForStop, 10000) == WAIT_OBJECT_0; }

  // Returns a copy made under the lock, because the service thread and the control handler's
  // thread may still be recording.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_calls;
  }

  // Log and LogFailure write entries straight from the test thread; no dispatcher has to run for
  // them.
  void Log(PCWSTR message, WORD type) { LogEvent(message, type); }
  void LogFailure(PCWSTR function, DWORD error) { LogError(function, error); }

 protected:
  void OnStart(DWORD dwArgc, PWSTR* pszArgv) override {
    Record("OnStart argc=" + std::to_string(dwArgc) + " argv0=" + Narrow(pszArgv[0]));
    Act(start);
    if (reportRunningDuringStop) {
      SetEvent(m_hStartWaitsForStop);
      WaitForSingleObject(m_hStopEntered, INFINITE);
      ReportStatus(SERVICE_RUNNING);
      SetEvent(m_hRunningReported);
    } else if (reportRunning) {
      ReportStatus(SERVICE_RUNNING);
    }
    WaitForSingleObject(m_hFinish, INFINITE);
    if (!m_fStopReported) ReportStatus(SERVICE_STOPPED);
  }
  void OnStop() override {
    Record("OnStop");
    if (reportRunningDuringStop) {
      SetEvent(m_hStopEntered);
      WaitForSingleObject(m_hRunningReported, INFINITE);
    }
    Act(stop);
    // DoStop reports STOPPED once this returns normally.
    m_fStopReported = true;
    Finish();
  }
  void OnPause() override {
    Record("OnPause");
    CServiceBase::OnPause();
    Act(pause);
  }
  void OnContinue() override {
    Record("OnContinue");
    Act(cont);
  }
  void OnShutdown() override {
    Record("OnShutdown");
    Act(shutdown);
    m_fStopReported = true;
    Finish();
  }
  void OnSystemSuspend() override { Record("OnSystemSuspend"); }
  void OnSystemResume() override { Record("OnSystemResume"); }

 private:
  static void Act(Outcome outcome) {
    // The cast decides which handler catches this: a catch clause matches the exact type, and the
    // macro alone is not a DWORD. The value is 5, hence exit code 5 and "0x00000005" in the
    // expected entries.
    if (outcome == Outcome::WindowsError) throw static_cast<DWORD>(ERROR_ACCESS_DENIED);
    if (outcome == Outcome::OtherException) throw std::runtime_error("not a Windows error");
  }
  // Converts character by character, which is enough for the plain ASCII service name but not for
  // other text.
  static std::string Narrow(PCWSTR text) { return std::string(text, text + wcslen(text)); }
  void Record(const std::string& call) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_calls.push_back(call);
  }

  HANDLE m_hFinish;
  HANDLE m_hStopEntered;
  HANDLE m_hRunningReported;
  HANDLE m_hStartWaitsForStop;
  bool m_fStopReported = false;
  // Guards m_calls only.
  std::mutex m_lock;
  std::vector<std::string> m_calls;
};

using ServiceBaseTest = WinsimTest;

TEST_F(ServiceBaseTest, OneRunReportsStartRunningStopWithTheCheckpointRule) {
  {
    // The inner scope ends both objects before the checks below, so the service's own event handle
    // is closed when ExpectNothingHeldAndNoFaults looks.
    TestService service;
    ServiceHarness harness(service);
    ASSERT_TRUE(winsim::scm::WaitForState(SERVICE_RUNNING));
    EXPECT_EQ(winsim::scm::SendControl(SERVICE_CONTROL_STOP), static_cast<DWORD>(NO_ERROR));
    harness.Join();
    EXPECT_TRUE(harness.Result());
    EXPECT_EQ(service.Calls(), (std::vector<std::string>{"OnStart argc=1 argv0=Tolmaric", "OnStop"}));
  }
  // RUNNING and STOPPED carry checkpoint 0, while the pending states take the next number of a
  // counter: 1 for the start, 2 for the stop. The counter is not reset between runs, so these
  // numbers need a process in which no service ran before.
  EXPECT_EQ(ReportedStates(), (std::vector<ReportedState>{{SERVICE_START_PENDING, 0, 1},
                                                          {SERVICE_RUNNING, 0, 0},
                                                          {SERVICE_STOP_PENDING, 0, 2},
                                                          {SERVICE_STOPPED, 0, 0}}));
  auto reports = winsim::scm::Reports();
  for (const auto& r : reports) {
    EXPECT_EQ(r.status.dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    // STOP 0x01, SHUTDOWN 0x04 and POWEREVENT 0x40, as given to the constructor. The mask is the
    // same in every report, the pending ones included.
    EXPECT_EQ(r.status.dwControlsAccepted, 0x45u);
    EXPECT_EQ(r.status.dwServiceSpecificExitCode, 0u);
    EXPECT_EQ(r.status.dwWaitHint, 0u);
  }
  // Start and running come from the service thread before any control exists. The stop
  // pending report is made by the control handler (a thread that is still sending a
  // report when another thread makes one sends that one too, so either may send it). The
  // STOPPED of the stop is left to the service thread while it runs: sent from the
  // handler, it could end the dispatcher before the handler has returned.
  EXPECT_EQ(reports[0].threadId, winsim::scm::ServiceThreadId());
  EXPECT_EQ(reports[1].threadId, winsim::scm::ServiceThreadId());
  EXPECT_EQ(reports[3].threadId, winsim::scm::ServiceThreadId());
  EXPECT_EQ(winsim::scm::HandlerName(), L"Tolmaric");
  EXPECT_EQ(LoggedEntries(), std::vector<LoggedEntry>{});
  ExpectNothingHeldAndNoFaults();
}

TEST_F(ServiceBaseTest, StartThatThrowsAWindowsErrorStopsWithThatExitCode) {
  TestService service;
  service.start = Outcome::WindowsError;
  ServiceHarness harness(service);
  // No control is needed: the exception leaves OnStart before its wait, and the STOPPED report
  // that follows ends the dispatcher.
  harness.Join();
  EXPECT_EQ(ReportedStates(),
            (std::vector<ReportedState>{{SERVICE_START_PENDING, 0, 1}, {SERVICE_STOPPED, ERROR_ACCESS_DENIED, 0}}));
  EXPECT_EQ(LoggedEntries(), std::vector<LoggedEntry>{Error(L"Service Start failed w/err 0x00000005")});
}

// Without an error code to pass on, the reports look like those of a clean end; only the log entry
// tells that the start failed.
TEST_F(ServiceBaseTest, StartThatThrowsAnythingElseStopsWithExitCodeZero) {
  TestService service;
  service.start = Outcome::OtherException;
  ServiceHarness harness(service);
  harness.Join();
  EXPECT_EQ(ReportedStates(), (std::vector<ReportedState>{{SERVICE_START_PENDING, 0, 1}, {SERVICE_STOPPED, 0, 0}}));
  EXPECT_EQ(LoggedEntries(), std::vector<LoggedEntry>{Error(L"Service failed to start.")});
}

// One control delivered to a running service, and what the wrapper reports and logs.
struct WrapperCase {
  const char* name;
  DWORD control;
  Outcome outcome;
  // What follows START_PENDING and RUNNING, which the test adds itself. The STOPPED that only the
  // test's own Finish causes is left out.
  std::vector<ReportedState> reportsAfterRunning;
  std::vector<LoggedEntry> entries;
};

// Found by googletest through the argument's type; a failing case is then shown by its name
// instead of its raw bytes.
void PrintTo(const WrapperCase& c, std::ostream* out) { *out << c.name; }

class ServiceWrapperTest : public WinsimTest, public testing::WithParamInterface<WrapperCase> {};

TEST_P(ServiceWrapperTest, ReportsAndLogsAsTheOutcomeDemands) {
  const WrapperCase& c = GetParam();
  TestService service;
  service.stop = service.pause = service.cont = service.shutdown = c.outcome;
  ServiceHarness harness(service);
  ASSERT_TRUE(winsim::scm::WaitForState(SERVICE_RUNNING));
  EXPECT_EQ(winsim::scm::SendControlUnchecked(c.control), static_cast<DWORD>(NO_ERROR));
  service.Finish();
  harness.Join();

  // The whole list: where the control leaves the service running or paused, the test
  // service's own STOPPED ends it.
  std::vector<ReportedState> expected{{SERVICE_START_PENDING, 0, 1}, {SERVICE_RUNNING, 0, 0}};
  expected.insert(expected.end(), c.reportsAfterRunning.begin(), c.reportsAfterRunning.end());
  EXPECT_EQ(ReportedStates(), expected);
  EXPECT_EQ(LoggedEntries(), c.entries);
}

const ReportedState kStopped{SERVICE_STOPPED, 0, 0};
const ReportedState kRunning{SERVICE_RUNNING, 0, 0};

INSTANTIATE_TEST_SUITE_P(
    AllWrappers, ServiceWrapperTest,
    testing::Values(
        WrapperCase{"StopNormal", SERVICE_CONTROL_STOP, Outcome::Normal, {{SERVICE_STOP_PENDING, 0, 2}, kStopped}, {}},
        WrapperCase{"StopWindowsError",
                    SERVICE_CONTROL_STOP,
                    Outcome::WindowsError,
                    {{SERVICE_STOP_PENDING, 0, 2}, kRunning, kStopped},
                    {Error(L"Service Stop failed w/err 0x00000005")}},
        WrapperCase{"StopOther",
                    SERVICE_CONTROL_STOP,
                    Outcome::OtherException,
                    {{SERVICE_STOP_PENDING, 0, 2}, kRunning, kStopped},
                    {Error(L"Service failed to stop.")}},
        WrapperCase{"PauseNormal",
                    SERVICE_CONTROL_PAUSE,
                    Outcome::Normal,
                    {{SERVICE_PAUSE_PENDING, 0, 2}, {SERVICE_PAUSED, 0, 3}, kStopped},
                    {Info(L"Vesquin in OnPause")}},
        WrapperCase{"PauseWindowsError",
                    SERVICE_CONTROL_PAUSE,
                    Outcome::WindowsError,
                    {{SERVICE_PAUSE_PENDING, 0, 2}, kRunning, kStopped},
                    {Info(L"Vesquin in OnPause"), Error(L"Service Pause failed w/err 0x00000005")}},
        WrapperCase{"PauseOther",
                    SERVICE_CONTROL_PAUSE,
                    Outcome::OtherException,
                    {{SERVICE_PAUSE_PENDING, 0, 2}, kRunning, kStopped},
                    {Info(L"Vesquin in OnPause"), Error(L"Service failed to pause.")}},
        WrapperCase{"ContinueNormal",
                    SERVICE_CONTROL_CONTINUE,
                    Outcome::Normal,
                    {{SERVICE_CONTINUE_PENDING, 0, 2}, kRunning, kStopped},
                    {}},
        WrapperCase{"ContinueWindowsError",
                    SERVICE_CONTROL_CONTINUE,
                    Outcome::WindowsError,
                    {{SERVICE_CONTINUE_PENDING, 0, 2}, {SERVICE_PAUSED, 0, 3}, kStopped},
                    {Error(L"Service Continue failed w/err 0x00000005")}},
        WrapperCase{"ContinueOther",
                    SERVICE_CONTROL_CONTINUE,
                    Outcome::OtherException,
                    {{SERVICE_CONTINUE_PENDING, 0, 2}, {SERVICE_PAUSED, 0, 3}, kStopped},
                    {Error(L"Service failed to resume.")}},
        // A shutdown shows STOP_PENDING with its wait hint before anything else; when it
        // fails, the state before it comes back, as after a failed stop.
        WrapperCase{"ShutdownNormal",
                    SERVICE_CONTROL_SHUTDOWN,
                    Outcome::Normal,
                    {ShutdownPending(2), kStopped},
                    {Info(L"Vesquin in Shutdown")}},
        WrapperCase{"ShutdownWindowsError",
                    SERVICE_CONTROL_SHUTDOWN,
                    Outcome::WindowsError,
                    {ShutdownPending(2), kRunning, kStopped},
                    {Info(L"Vesquin in Shutdown"), Error(L"Service Shutdown failed w/err 0x00000005")}},
        WrapperCase{"ShutdownOther",
                    SERVICE_CONTROL_SHUTDOWN,
                    Outcome::OtherException,
                    {ShutdownPending(2), kRunning, kStopped},
                    {Info(L"Vesquin in Shutdown"), Error(L"Service failed to shut down.")}}),
    [](const testing::TestParamInfo<WrapperCase>& info) { return std::string(info.param.name); });

// A failed shutdown leaves the service running, and saying so: a stop still ends it,
// with the next checkpoint.
TEST_F(ServiceBaseTest, AFailedShutdownGoesBackToRunningAndAStopStillEndsTheService) {
  TestService service;
  service.shutdown = Outcome::WindowsError;
  ServiceHarness harness(service);
  ASSERT_TRUE(winsim::scm::WaitForState(SERVICE_RUNNING));
  EXPECT_EQ(winsim::scm::SendControl(SERVICE_CONTROL_SHUTDOWN), static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(winsim::scm::SendControl(SERVICE_CONTROL_STOP), static_cast<DWORD>(NO_ERROR));
  harness.Join();
  // The RUNNING between the two controls shows 0 but does not reset the counter, so the stop
  // continues with 3 after the shutdown's 2.
  EXPECT_EQ(ReportedStates(), (std::vector<ReportedState>{{SERVICE_START_PENDING, 0, 1},
                                                          kRunning,
                                                          ShutdownPending(2),
                                                          kRunning,
                                                          {SERVICE_STOP_PENDING, 0, 3},
                                                          kStopped}));
  EXPECT_EQ(service.Calls(), (std::vector<std::string>{"OnStart argc=1 argv0=Tolmaric", "OnShutdown", "OnStop"}));
}

TEST_F(ServiceBaseTest, StopThatFailsWhileStartPendingGoesBackToStartPendingWithTheNextCheckpoint) {
  TestService service;
  service.reportRunning = false;
  service.stop = Outcome::WindowsError;
  ServiceHarness harness(service);
  ASSERT_TRUE(winsim::scm::WaitForState(SERVICE_START_PENDING));
  EXPECT_EQ(winsim::scm::SendControl(SERVICE_CONTROL_STOP), static_cast<DWORD>(NO_ERROR));
  // Only the stop was told to fail, so this shutdown succeeds and releases OnStart; without it the
  // service would wait forever.
  EXPECT_EQ(winsim::scm::SendControl(SERVICE_CONTROL_SHUTDOWN), static_cast<DWORD>(NO_ERROR));
  harness.Join();
  // The state that comes back is itself a pending one, so it takes a new checkpoint, 3, rather
  // than repeating its first, 1.
  EXPECT_EQ(ReportedStates(), (std::vector<ReportedState>{{SERVICE_START_PENDING, 0, 1},
                                                          {SERVICE_STOP_PENDING, 0, 2},
                                                          {SERVICE_START_PENDING, 0, 3},
                                                          ShutdownPending(4),
                                                          kStopped}));
}

// The start reaches RUNNING while a stop is under way, and the stop fails: the service
// runs, and the service manager is told so once the stop has failed, not left at
// START_PENDING.
TEST_F(ServiceBaseTest, ARunningReportedDuringAStopThatFailsIsSentOnceTheStopFails) {
  TestService service;
  service.reportRunningDuringStop = true;
  service.stop = Outcome::WindowsError;
  ServiceHarness harness(service);
  ASSERT_TRUE(service.WaitUntilStartWaitsForStop());
  EXPECT_EQ(winsim::scm::SendControl(SERVICE_CONTROL_STOP), static_cast<DWORD>(NO_ERROR));

  EXPECT_EQ(ReportedStates(),
            (std::vector<ReportedState>{{SERVICE_START_PENDING, 0, 1}, {SERVICE_STOP_PENDING, 0, 2}, kRunning}));
  service.Finish();
  harness.Join();
  EXPECT_EQ(ReportedStates().back(), kStopped);
  EXPECT_EQ(LoggedEntries(), std::vector<LoggedEntry>{Error(L"Service Stop failed w/err 0x00000005")});
}

TEST_F(ServiceBaseTest, ControlHandlerMapsPowerEventsAndIgnoresInterrogateAndUnknownCodes) {
  TestService service;
  ServiceHarness harness(service);
  ASSERT_TRUE(winsim::scm::WaitForState(SERVICE_RUNNING));
  size_t reportsBefore = winsim::scm::Reports().size();
  struct Control {
    DWORD code;
    DWORD eventType;
  };
  // Two of the six reach a method: the suspend and the automatic resume. Windows can send
  // PBT_APMRESUMESUSPEND after PBT_APMRESUMEAUTOMATIC for the same wake-up, so acting on both
  // would count one resume twice.
  for (Control c : {Control{SERVICE_CONTROL_POWEREVENT, PBT_APMSUSPEND},
                    Control{SERVICE_CONTROL_POWEREVENT, PBT_APMRESUMEAUTOMATIC},
                    Control{SERVICE_CONTROL_POWEREVENT, PBT_APMRESUMESUSPEND},
                    Control{SERVICE_CONTROL_POWEREVENT, PBT_APMPOWERSTATUSCHANGE},
                    Control{SERVICE_CONTROL_INTERROGATE, 0}, Control{0x80, 0}}) {
    EXPECT_EQ(winsim::scm::SendControlUnchecked(c.code, c.eventType), static_cast<DWORD>(NO_ERROR)) << c.code;
  }
  // Not even INTERROGATE makes the service report its status again.
  EXPECT_EQ(winsim::scm::Reports().size(), reportsBefore);
  EXPECT_EQ(winsim::scm::SendControl(SERVICE_CONTROL_STOP), static_cast<DWORD>(NO_ERROR));
  harness.Join();
  EXPECT_EQ(service.Calls(),
            (std::vector<std::string>{"OnStart argc=1 argv0=Tolmaric", "OnSystemSuspend", "OnSystemResume", "OnStop"}));
  EXPECT_EQ(LoggedEntries(), std::vector<LoggedEntry>{});
}

TEST_F(ServiceBaseTest, FailedHandlerRegistrationLogsOneErrorAndStartsNothing) {
  // Registration yields the handle that status reports need, so with it failing not even
  // START_PENDING can be reported and OnStart is not called.
  winsim::FailCall("RegisterServiceCtrlHandlerExW", ERROR_ACCESS_DENIED);
  TestService service;
  ServiceHarness harness(service);
  harness.Join();
  EXPECT_EQ(service.Calls(), std::vector<std::string>{});
  EXPECT_EQ(winsim::scm::Reports().size(), 0u);
  EXPECT_EQ(LoggedEntries(), std::vector<LoggedEntry>{Error(L"RegisterServiceCtrlHandlerEx failed w/err 0x00000005")});
}

TEST_F(ServiceBaseTest, EveryEntryCarriesTheServiceNameAndRegistersItsOwnSource) {
  TestService service;
  service.Log(L"first", EVENTLOG_INFORMATION_TYPE);
  // A code with the top bit set must be printed as eight unsigned hex digits.
  service.LogFailure(L"SomeCall", 0xE0000302u);
  auto entries = winsim::eventlog::Entries();
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& e : entries) {
    EXPECT_EQ(e.source, L"Tolmaric");
    EXPECT_EQ(e.category, 0);
    EXPECT_EQ(e.eventId, 0u);
    EXPECT_FALSE(e.userSidGiven);
    EXPECT_EQ(e.rawDataSize, 0u);
    ASSERT_EQ(e.strings.size(), 2u);
    EXPECT_EQ(e.strings[0], L"Tolmaric");
  }
  EXPECT_EQ(entries[0].type, EVENTLOG_INFORMATION_TYPE);
  EXPECT_EQ(entries[0].strings[1], L"first");
  EXPECT_EQ(entries[1].type, EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(entries[1].strings[1], L"SomeCall failed w/err 0xe0000302");
  // Each entry opens its own event source and closes it again: two registrations for two entries,
  // and none left open.
  EXPECT_EQ(winsim::eventlog::Registrations(), 2u);
  EXPECT_EQ(winsim::LiveCount(winsim::resource::kEventSource), 0);
}

// The entry's text is held to 259 characters and its null: a name too long for the
// whole text is cut with it, the longest name that leaves the whole text keeps all.
TEST_F(ServiceBaseTest, LogErrorKeepsTheTextUpTo259Characters) {
  // " failed w/err 0x........" is 24 characters.
  const std::wstring fits(259 - 24, L'f');
  const std::wstring oneTooLong(259 - 24 + 1, L'g');
  const std::wstring farTooLong(300, L'n');
  struct Case {
    const std::wstring& name;
    DWORD error;
    std::wstring message;
  };
  for (const Case& c : {Case{fits, 0x1234abcd, fits + L" failed w/err 0x1234abcd"},
                        Case{oneTooLong, 0x1234abcd, (oneTooLong + L" failed w/err 0x1234abcd").substr(0, 259)},
                        Case{farTooLong, 1, std::wstring(259, L'n')}}) {
    SCOPED_TRACE(c.name.size());
    winsim::Reset();
    TestService service;
    service.LogFailure(c.name.c_str(), c.error);
    EXPECT_EQ(winsim::eventlog::Messages(), std::vector<std::wstring>{c.message});
  }
}

TEST_F(ServiceBaseTest, AnEventSourceThatCannotBeRegisteredLosesTheEntryOnly) {
  TestService service;
  // The failure hits only the next registration, so the first entry is lost and the second is
  // written.
  winsim::FailCall("RegisterEventSourceW", ERROR_ACCESS_DENIED);
  service.Log(L"lost", EVENTLOG_INFORMATION_TYPE);
  service.Log(L"kept", EVENTLOG_INFORMATION_TYPE);
  EXPECT_EQ(winsim::eventlog::Messages(), std::vector<std::wstring>{L"kept"});
  EXPECT_EQ(winsim::LiveCount(winsim::resource::kEventSource), 0);
  EXPECT_EQ(winsim::Faults(), std::vector<std::string>{});
}

}  // namespace
