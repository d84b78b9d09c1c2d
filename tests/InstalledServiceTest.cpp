// The setup's view of the installed service: the stop with the wait on the process the
// service ran in (never on another that got its id), the waits for a removed service to
// leave and for an installed one to run, with every text and bound.
#include <windows.h>

#include <string>
#include <vector>

#include "InstalledService.h"
#include "ProductRules.h"
#include "WinsimFixture.h"
#include "winsim/control_process.h"
#include "winsim/control_service_database.h"

namespace {

namespace proc = winsim::process;
namespace scm = winsim::scm;

// The path has a space in it, so Config() registers it in quotes.
const std::wstring kProgram = L"C:\\Program Files\\Tolmaric\\Tolmaric.exe";
// The image of the unrelated program that takes over a freed process id in the reuse tests.
const std::wstring kOther = L"C:\\Windows\\System32\\notepad.exe";

// Each step with a connection to the service manager of its own, let go at its end.
ServiceStop StopInstalledService() {
  // This overload differs from the tested one by the missing argument, so a test can either share
  // one connection or take a fresh one for each call.
  CServiceManager manager;
  return StopInstalledService(manager);
}
std::wstring WaitServiceGone() {
  CServiceManager manager;
  return WaitServiceGone(manager);
}
std::wstring WaitServiceRunningFrom(const std::wstring& program) {
  CServiceManager manager;
  return WaitServiceRunningFrom(manager, program);
}
// The returned process handle outlives the connection made here, so a caller can wait on it after
// the service manager is closed.
KernelHandle OpenServiceProcess() {
  CServiceManager manager;
  return OpenServiceProcess(manager);
}

class InstalledServiceTest : public WinsimTest {
 protected:
  // Builds the registration that the setup expects to find. The quotes are part of the stored
  // path, and the text about a service registered for another program shows them too.
  static scm::ServiceConfig Config(const std::wstring& program = kProgram) {
    scm::ServiceConfig config;
    config.name = SERVICE_NAME;
    config.displayName = SERVICE_NAME;
    config.startType = SERVICE_AUTO_START;
    config.binaryPath = L"\"" + program + L"\"";
    return config;
  }
  // The service running in a process of its own; returns the process's id.
  static DWORD AddRunningService() {
    // The process comes first because its id is needed for the link, and the service must be in
    // the database before SetServiceProcess can name it.
    DWORD dwProcessId = proc::AddRunningProcess(kProgram);
    scm::AddService(Config(), SERVICE_RUNNING);
    scm::SetServiceProcess(SERVICE_NAME, dwProcessId);
    return dwProcessId;
  }
  static std::vector<DWORD> Controls() {
    // A service that is not in the database also gives an empty list, so an empty result proves
    // that no control was sent only where the test added the service.
    auto service = scm::FindService(SERVICE_NAME);
    return service ? service->controls : std::vector<DWORD>{};
  }
  static void ExpectStop(const ServiceStop& stop, ServiceStop::Result result, const std::wstring& why) {
    EXPECT_EQ(stop.result, result);
    EXPECT_EQ(stop.why, why);
  }
};

// One connection serves every step that follows.
TEST_F(InstalledServiceTest, TheConnectionIsMadeOnceForTheSteps) {
  {
    // The inner scope closes the connection before the check for held handles at the end; without
    // it the manager would still be open there.
    CServiceManager manager;
    EXPECT_EQ(StopInstalledService(manager).result, ServiceStop::Result::Absent);
    EXPECT_EQ(WaitServiceGone(manager), L"gone");
    // Two steps have run by now, so a step that opened a connection of its own would raise the
    // count to 2.
    EXPECT_EQ(scm::ManagerOpens().size(), 1u);
  }
  ExpectNothingHeldAndNoFaults();
}

// A missing service is an outcome of its own with no text, not a failure to stop.
TEST_F(InstalledServiceTest, NoServiceIsAbsent) {
  ExpectStop(StopInstalledService(), ServiceStop::Result::Absent, L"");
  ExpectNothingHeldAndNoFaults();
}

TEST_F(InstalledServiceTest, AStoppedServiceIsNotAskedAgain) {
  // No process is linked to this service, so there is nothing to hold or wait for, and the outcome
  // must come from the first state read.
  scm::AddService(Config(), SERVICE_STOPPED);
  ExpectStop(StopInstalledService(), ServiceStop::Result::Stopped, L"");
  EXPECT_EQ(Controls(), std::vector<DWORD>{});
  EXPECT_EQ(proc::Waits(), std::vector<proc::ProcessWait>{});
  ExpectNothingHeldAndNoFaults();
}

TEST_F(InstalledServiceTest, ARunningServiceStopsAndItsProcessEnds) {
  DWORD dwProcessId = AddRunningService();
  scm::StopScript script;
  // Two pending answers and then the settled state make three polls, 3 * 250 = 750 ms.
  script.queries = {{SERVICE_STOP_PENDING}, {SERVICE_STOP_PENDING}};
  // The process outlasts those 750 ms, so STOPPED alone does not show that it has ended; the later
  // wait on the process has to.
  script.processExitMs = 1200;
  scm::ScriptStop(SERVICE_NAME, script);

  ExpectStop(StopInstalledService(), ServiceStop::Result::Stopped, L"");
  EXPECT_EQ(Controls(), std::vector<DWORD>{SERVICE_CONTROL_STOP});
  // Three polls to STOPPED, then the wait on its process, which ends within it.
  EXPECT_EQ(winsim::Sleeps(), (std::vector<DWORD>{250, 250, 250}));
  // The recorded wait carries the full bound it was given, not the time it took.
  EXPECT_EQ(proc::Waits(), (std::vector<proc::ProcessWait>{{dwProcessId, kServiceProcessExitMs}}));
  EXPECT_FALSE(proc::IsRunning(dwProcessId));
  ExpectNothingHeldAndNoFaults();
}

// The process is held from before the stop: when it ends and its id goes to another
// program at once, the wait still ends with it and never waits on the other one.
TEST_F(InstalledServiceTest, AReusedProcessIdIsNotWaitedFor) {
  DWORD dwProcessId = AddRunningService();
  // Arranged while the service still owns the id; it takes effect once the id is free.
  proc::ReuseIdWhenFree(dwProcessId, kOther);

  // If the process were opened after the stop, the handle would belong to the other program, which
  // keeps running, and the result would be NotStopped after the whole bound.
  ExpectStop(StopInstalledService(), ServiceStop::Result::Stopped, L"");
  EXPECT_EQ(proc::Waits(), (std::vector<proc::ProcessWait>{{dwProcessId, kServiceProcessExitMs}}));
  // The id went to the other program once the handle was closed; that one still runs.
  EXPECT_EQ(proc::ImageOf(dwProcessId), kOther);
  EXPECT_TRUE(proc::IsRunning(dwProcessId));
  EXPECT_EQ(proc::Terminated(), std::vector<DWORD>{});
  ExpectNothingHeldAndNoFaults();
}

// The service stops by itself and its id is taken between the query that named the
// process and the open: the second query shows it, and nothing is waited for.
TEST_F(InstalledServiceTest, AnIdTakenBeforeTheOpenIsLetGo) {
  DWORD dwProcessId = AddRunningService();
  // The hook acts on the first OpenProcess call. The reuse is arranged before the service stops,
  // so that the id passes to the other program as soon as it is free.
  winsim::OnCall("OpenProcess", 1, [dwProcessId] {
    proc::ReuseIdWhenFree(dwProcessId, kOther);
    scm::StopByItself(SERVICE_NAME);
  });

  ExpectStop(StopInstalledService(), ServiceStop::Result::Stopped, L"");
  EXPECT_EQ(proc::ImageOf(dwProcessId), kOther);
  // The service has already stopped by the second query, so no stop control goes out either.
  EXPECT_EQ(Controls(), std::vector<DWORD>{});
  EXPECT_EQ(proc::Waits(), std::vector<proc::ProcessWait>{});
  ExpectNothingHeldAndNoFaults();
}

// One way for the stop to fail. The controls tell how far it got: the list is empty where the
// failure comes before the stop is sent.
struct StopFailure {
  // Becomes the last part of the test's name, where GoogleTest takes only letters, digits and
  // underscores.
  const char* name;
  std::function<void(DWORD processId)> arrange;
  std::wstring why;  // %PID% stands for the service's process id
  std::vector<DWORD> controls;
};

class StopFailureTest : public InstalledServiceTest, public testing::WithParamInterface<StopFailure> {};

TEST_P(StopFailureTest, EndsWithWhyAndHoldsNothing) {
  DWORD dwProcessId = AddRunningService();
  // The service already runs when the failure is arranged, so the failure meets the code under
  // test and not the set-up.
  GetParam().arrange(dwProcessId);
  std::wstring why = GetParam().why;
  size_t at = why.find(L"%PID%");
  // The id is known only at run time, so the row holds a marker. The 5 is the length of %PID%, and
  // the first marker found is the one replaced.
  if (at != std::wstring::npos) why.replace(at, 5, std::to_wstring(dwProcessId));

  ExpectStop(StopInstalledService(), ServiceStop::Result::NotStopped, why);
  EXPECT_EQ(Controls(), GetParam().controls);
  ExpectNothingHeldAndNoFaults();
}

// With no scripted queries the service goes straight to the given state and stays there. The
// second argument sets how long its process lives on.
scm::StopScript Settling(DWORD state, ULONGLONG processExitMs = 0) {
  scm::StopScript script;
  script.settledState = state;
  script.processExitMs = processExitMs;
  return script;
}

// The rows follow the order of the work: manager, service, state, process, then the stop and the
// two waits. A process that cannot be opened ends it before any control is sent, so the service
// keeps running. State 3 in the texts is SERVICE_STOP_PENDING and state 4 is SERVICE_RUNNING.
INSTANTIATE_TEST_SUITE_P(
    Stops, StopFailureTest,
    testing::Values(StopFailure{"no_service_manager",
                                [](DWORD) { winsim::FailCall("OpenSCManagerW", ERROR_ACCESS_DENIED); },
                                L"the service manager cannot be opened (error 5)",
                                {}},
                    StopFailure{"service_not_opened",
                                [](DWORD) { winsim::FailCall("OpenServiceW", ERROR_ACCESS_DENIED); },
                                L"the service cannot be opened (error 5)",
                                {}},
                    StopFailure{"state_unreadable",
                                [](DWORD) { winsim::FailCall("QueryServiceStatusEx", ERROR_ACCESS_DENIED); },
                                L"its state cannot be read",
                                {}},
                    StopFailure{"process_not_opened",
                                [](DWORD) { winsim::FailCall("OpenProcess", ERROR_ACCESS_DENIED); },
                                L"its process %PID% cannot be opened (error 5)",
                                {}},
                    StopFailure{"stop_never_comes",
                                [](DWORD) { scm::ScriptStop(SERVICE_NAME, Settling(SERVICE_STOP_PENDING)); },
                                L"it did not stop within 30 s (state 3)",
                                {SERVICE_CONTROL_STOP}},
                    StopFailure{"stop_refused",
                                [](DWORD) {
                                  scm::StopScript script;
                                  // The refused control is still recorded, and the refusal does
                                  // not end the attempt: the state is polled for the full 30 s and
                                  // the text gives the last one, still running.
                                  script.error = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
                                  scm::ScriptStop(SERVICE_NAME, script);
                                },
                                L"it did not stop within 30 s (state 4)",
                                {SERVICE_CONTROL_STOP}},
                    StopFailure{"process_outlives_its_stop",
                                [](DWORD) {
                                  // The service reports STOPPED, but its process lives one second
                                  // past the 15 s bound, so this row fails in the second wait.
                                  scm::ScriptStop(SERVICE_NAME,
                                                  Settling(SERVICE_STOPPED, kServiceProcessExitMs + 1000));
                                },
                                L"its process %PID% did not end within 15 s",
                                {SERVICE_CONTROL_STOP}}),
    [](const testing::TestParamInfo<StopFailure>& info) { return std::string(info.param.name); });

// A service that is still starting is given time to settle before any stop is sent; here it never
// settles, so the control list stays empty. State 2 is SERVICE_START_PENDING.
TEST_F(InstalledServiceTest, AStartUnderWayIsWaitedForWithinTheBound) {
  scm::AddService(Config(), SERVICE_START_PENDING);
  ExpectStop(StopInstalledService(), ServiceStop::Result::NotStopped,
             L"it is still starting or stopping after 30 s (state 2)");
  // Four polls a second for 30 s make 120 sleeps of 250 ms.
  EXPECT_EQ(winsim::Sleeps(), std::vector<DWORD>(SERVICE_STOP_WAIT_S * 4, 250));
  EXPECT_EQ(Controls(), std::vector<DWORD>{});
  ExpectNothingHeldAndNoFaults();
}

TEST_F(InstalledServiceTest, AServiceThatLeavesIsGone) {
  // With nothing registered the answer comes without a sleep; the three sleeps counted at the end
  // all belong to the second call.
  EXPECT_EQ(WaitServiceGone(), L"gone");
  scm::AddService(Config(), SERVICE_STOPPED);
  // The index counts from 1: the service goes during the third sleep and the look after it finds
  // nothing.
  winsim::OnSleep([](unsigned index, DWORD) {
    if (index == 3) scm::RemoveService(SERVICE_NAME);
  });
  EXPECT_EQ(WaitServiceGone(), L"gone");
  EXPECT_EQ(winsim::Sleeps(), (std::vector<DWORD>{250, 250, 250}));
  ExpectNothingHeldAndNoFaults();
}

TEST_F(InstalledServiceTest, AServiceThatStaysIsWaitedForTenSeconds) {
  scm::AddService(Config(), SERVICE_STOPPED);
  EXPECT_EQ(WaitServiceGone(), L"it is still registered after 10 s");
  // 40 sleeps of 250 ms make the 10 s. There is a look before the first sleep and one after each,
  // so 41 handles are opened and closed. Windows keeps a deleted service registered while a handle
  // to it is open, so a poll that kept its handle would wait for itself.
  EXPECT_EQ(winsim::Sleeps(), std::vector<DWORD>(40, 250));
  // The poll's own handle never kept the service: every one was closed.
  EXPECT_EQ(scm::ClosedHandles().size(), 41u);
  ExpectNothingHeldAndNoFaults();
}

TEST_F(InstalledServiceTest, RunningMeansRegisteredForTheProgramAndRunning) {
  scm::AddService(Config(), SERVICE_START_PENDING);
  // Adding the service again replaces its entry. The third query finds it running, so two sleeps
  // came before, and this wait polls every millisecond.
  winsim::OnCall("QueryServiceStatusEx", 3, [] { scm::AddService(Config(), SERVICE_RUNNING); });
  EXPECT_EQ(WaitServiceRunningFrom(kProgram), L"running");
  EXPECT_EQ(winsim::Sleeps(), (std::vector<DWORD>{1, 1}));
  ExpectNothingHeldAndNoFaults();
}

TEST_F(InstalledServiceTest, RunningFromAnotherProgramOrNotRunningIsNoInstall) {
  const std::wstring service = L"the Tolmaric service";
  EXPECT_EQ(WaitServiceRunningFrom(kProgram), service + L" is not registered");
  // This service is running, so the refusal rests on the registered path alone.
  scm::AddService(Config(L"C:\\Old\\Tolmaric.exe"), SERVICE_RUNNING);
  EXPECT_EQ(WaitServiceRunningFrom(kProgram),
            service + L" is registered for \"C:\\Old\\Tolmaric.exe\", not for \"" + kProgram + L"\"");
  // A stopped service is reported at once with state 1, SERVICE_STOPPED; waiting is for one that
  // is still starting.
  scm::AddService(Config(), SERVICE_STOPPED);
  EXPECT_EQ(WaitServiceRunningFrom(kProgram), service + L" is not running (state 1)");
  scm::AddService(Config(), SERVICE_START_PENDING);
  EXPECT_EQ(WaitServiceRunningFrom(kProgram), service + L" is still starting after 30 s");
  // 30 s in steps of 1 ms. The sleeps add up over the whole test, so this also shows that the
  // three outcomes before it slept not at all.
  EXPECT_EQ(winsim::Sleeps().size(), 30000u);
  winsim::FailCall("QueryServiceConfigW", ERROR_ACCESS_DENIED);
  EXPECT_EQ(WaitServiceRunningFrom(kProgram), L"the configuration of " + service + L" cannot be read (error 5)");
  ExpectNothingHeldAndNoFaults();
}

TEST_F(InstalledServiceTest, TheHeldProcessIsTheOneTheServiceRunsIn) {
  // With no service registered the handle comes back empty, which callers must expect.
  EXPECT_FALSE(OpenServiceProcess());
  DWORD dwProcessId = AddRunningService();
  {
    // Held for waiting only: it ends when the service's process does.
    KernelHandle process = OpenServiceProcess();
    ASSERT_TRUE(process);
    // A timeout of 0 only looks at the state: the process is still running, so the wait times out.
    EXPECT_EQ(WaitForSingleObject(process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    proc::EndProcess(dwProcessId, 0);
    EXPECT_EQ(WaitForSingleObject(process.get(), 0), WAIT_OBJECT_0);
  }
  // The first handle was closed with its scope. The hook below counts calls from the start of the
  // test, so it acts on the second open, the one made for this new process.
  dwProcessId = AddRunningService();
  winsim::OnCall("OpenProcess", 2, [dwProcessId] {
    proc::ReuseIdWhenFree(dwProcessId, kOther);
    scm::StopByItself(SERVICE_NAME);
  });
  // The id now names the other program, so the caller gets an empty handle rather than one to a
  // process that is not the service's.
  EXPECT_FALSE(OpenServiceProcess());
  EXPECT_EQ(proc::ImageOf(dwProcessId), kOther);
  ExpectNothingHeldAndNoFaults();
}

}  // namespace
