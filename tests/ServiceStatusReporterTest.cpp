// The status reporter against the simulated dispatcher: what goes in (reports and the
// stop rules, each from the service thread or from the control handler on the
// dispatcher thread) and what the service manager receives, with the sending thread.
#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "ServiceStatusReporter.h"
#include "WinsimFixture.h"
#include "winsim/control_scm.h"

namespace {

// Used in both directions: in a Step it says which thread performs the call, in a Sent which
// thread the report came from. The two can differ, because a report made in the handler may be
// sent by the service thread.
enum class On { Service, Handler };
enum class Op { Report, StoppedAfterControl, FailedStop, ThreadEnds };

// What the last three fields mean depends on op: Report uses all of them, FailedStop only state,
// and the other two ops none, so they default to zero.
struct Step {
  On on;
  Op op;
  DWORD state = 0;
  DWORD exitCode = 0;
  DWORD waitHint = 0;
};

Step Svc(Op op, DWORD state = 0, DWORD exitCode = 0, DWORD waitHint = 0) {
  return {On::Service, op, state, exitCode, waitHint};
}
Step Hnd(Op op, DWORD state = 0, DWORD exitCode = 0, DWORD waitHint = 0) {
  return {On::Handler, op, state, exitCode, waitHint};
}

// One report as it reached the service manager. Equality covers all five fields, so comparing two
// vectors of these checks content, number, order and sending thread at once.
struct Sent {
  DWORD state;
  DWORD exitCode;
  DWORD checkPoint;
  DWORD waitHint;
  On from;
  bool operator==(const Sent& o) const {
    return state == o.state && exitCode == o.exitCode && checkPoint == o.checkPoint && waitHint == o.waitHint &&
           from == o.from;
  }
};

// Lets a failed comparison print readable reports instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Sent& s) {
  return out << "{state " << s.state << ", exit " << s.exitCode << ", checkpoint " << s.checkPoint << ", wait hint "
             << s.waitHint << ", from " << (s.from == On::Service ? "service thread" : "handler") << "}";
}

// The run under test: the service main function and the control handler are plain
// functions, so they find the reporter and the steps here.
CServiceStatusReporter* g_pReporter = nullptr;
// Set before the dispatcher starts and only read while it runs, by both threads.
const std::vector<Step>* g_pSteps = nullptr;
// A handler step travels as a control code, this base plus its index: step 3 is sent as 0x83 and
// the handler subtracts the base to find it. Windows leaves codes 128 to 255 to services, so a
// case has room for 128 steps.
const DWORD kFirstStepControl = 0x80;

// Shared by both threads; the reporter sees the thread that calls this, so the caller must already
// be the one named in step.on.
void Perform(const Step& step) {
  switch (step.op) {
    case Op::Report:
      g_pReporter->Report(step.state, step.exitCode, step.waitHint);
      break;
    case Op::StoppedAfterControl:
      g_pReporter->ReportStoppedAfterControl();
      break;
    case Op::FailedStop:
      g_pReporter->ReportStateAfterFailedStop(step.state);
      break;
    // This step only tells the reporter that the thread is over; the thread itself goes on, so
    // handler steps may still follow it in a case.
    case Op::ThreadEnds:
      // As the framework does: the STOPPED left to the thread goes out after its end.
      if (g_pReporter->ServiceThreadEnded()) g_pReporter->Report(SERVICE_STOPPED);
      break;
  }
}

DWORD WINAPI StepHandler(DWORD dwControl, DWORD, PVOID, PVOID) {
  Perform((*g_pSteps)[dwControl - kFirstStepControl]);
  return NO_ERROR;
}

// Runs the steps in order: its own on the service thread, the handler's by sending the
// control that makes the handler perform that step (and waiting until it has).
void WINAPI StepServiceMain(DWORD, PWSTR*) {
  // The status handle has to be attached before the first step, since reports go to the service
  // manager through it.
  g_pReporter->Attach(RegisterServiceCtrlHandlerExW(L"Tolmaric", StepHandler, nullptr));
  // An index loop, because the index itself becomes the control code of a handler step.
  for (size_t i = 0; i < g_pSteps->size(); ++i) {
    const Step& step = (*g_pSteps)[i];
    if (step.on == On::Service) {
      Perform(step);
    } else {
      EXPECT_EQ(winsim::scm::SendControlUnchecked(kFirstStepControl + static_cast<DWORD>(i)),
                static_cast<DWORD>(NO_ERROR))
          << "step " << i;
    }
  }
}

// Runs a dispatcher whose one service is `serviceMain`, as the process's main thread would;
// returns once the dispatcher and the service main function have returned.
void RunDispatcher(LPSERVICE_MAIN_FUNCTIONW serviceMain) {
  winsim::scm::LaunchAsService();
  // The dispatcher call blocks and runs the control handler on its own thread, so it gets a thread
  // apart from the test's.
  std::thread mainThread([serviceMain] {
    SERVICE_TABLE_ENTRYW table[] = {{const_cast<PWSTR>(L"Tolmaric"), serviceMain}, {nullptr, nullptr}};
    // This returns only once the service has reported SERVICE_STOPPED, so a case must end up
    // sending that state or the join below would wait on.
    EXPECT_TRUE(StartServiceCtrlDispatcherW(table));
  });
  mainThread.join();
  // The dispatcher can return as soon as STOPPED arrives, while the service main function is still
  // running its last steps. Waiting here keeps the caller's reporter and steps alive until nobody
  // uses them.
  EXPECT_TRUE(winsim::scm::WaitForServiceMainReturn());
}

std::vector<Sent> SentReports() {
  std::vector<Sent> sent;
  for (const auto& r : winsim::scm::Reports()) {
    const DWORD thread = r.threadId;
    // The mapping below calls every thread other than the service thread the handler's, so this
    // check is what makes On::Handler mean the dispatcher thread.
    EXPECT_TRUE(thread == winsim::scm::ServiceThreadId() || thread == winsim::scm::DispatcherThreadId());
    sent.push_back({r.status.dwCurrentState, r.status.dwWin32ExitCode, r.status.dwCheckPoint, r.status.dwWaitHint,
                    thread == winsim::scm::ServiceThreadId() ? On::Service : On::Handler});
    EXPECT_EQ(r.status.dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    // The same value the tests pass to the reporter's constructor; it is expected unchanged in
    // every report, whatever the state.
    EXPECT_EQ(r.status.dwControlsAccepted, 0x45u);
    EXPECT_EQ(r.status.dwServiceSpecificExitCode, 0u);
  }
  return sent;
}

// The name becomes part of the test's name, so it must be unique and hold only characters valid in
// an identifier.
struct ReporterCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<Sent> sent;
};

void PrintTo(const ReporterCase& c, std::ostream* out) { *out << c.name; }

class ServiceStatusReporterTest : public WinsimTest, public testing::WithParamInterface<ReporterCase> {};

TEST_P(ServiceStatusReporterTest, SendsWhatTheRulesLetThrough) {
  const ReporterCase& c = GetParam();
  // The first report that carries a checkpoint is expected to take this 1, the next one 2.
  DWORD dwNextCheckPoint = 1;
  CServiceStatusReporter reporter(0x45, dwNextCheckPoint);
  // The globals point at locals of this test, which is sound because RunDispatcher returns only
  // after both threads are done with them.
  g_pReporter = &reporter;
  g_pSteps = &c.steps;
  RunDispatcher(StepServiceMain);

  EXPECT_EQ(SentReports(), c.sent);
  EXPECT_EQ(winsim::Faults(), std::vector<std::string>{});
}

const DWORD kStopped = SERVICE_STOPPED;
const DWORD kStartPending = SERVICE_START_PENDING;
const DWORD kStopPending = SERVICE_STOP_PENDING;
const DWORD kRunning = SERVICE_RUNNING;

INSTANTIATE_TEST_SUITE_P(
    Rules, ServiceStatusReporterTest,
    testing::Values(
        ReporterCase{"AStopLeavesItsStoppedToTheStartOperationsOwn",
                     {Svc(Op::Report, kStartPending), Svc(Op::Report, kRunning), Hnd(Op::Report, kStopPending),
                      Hnd(Op::StoppedAfterControl), Svc(Op::Report, kStopped), Svc(Op::ThreadEnds)},
                     {{kStartPending, 0, 1, 0, On::Service},
                      {kRunning, 0, 0, 0, On::Service},
                      {kStopPending, 0, 2, 0, On::Handler},
                      {kStopped, 0, 0, 0, On::Service}}},
        ReporterCase{"AStopsStoppedIsSentWhenTheServiceThreadEnds",
                     {Svc(Op::Report, kStartPending), Svc(Op::Report, kRunning), Hnd(Op::Report, kStopPending),
                      Hnd(Op::StoppedAfterControl), Svc(Op::ThreadEnds)},
                     {{kStartPending, 0, 1, 0, On::Service},
                      {kRunning, 0, 0, 0, On::Service},
                      {kStopPending, 0, 2, 0, On::Handler},
                      {kStopped, 0, 0, 0, On::Service}}},
        ReporterCase{"AfterTheServiceThreadEndedTheHandlerSendsStoppedItself",
                     {Svc(Op::Report, kStartPending), Svc(Op::Report, kRunning), Svc(Op::ThreadEnds),
                      Hnd(Op::Report, kStopPending), Hnd(Op::StoppedAfterControl)},
                     {{kStartPending, 0, 1, 0, On::Service},
                      {kRunning, 0, 0, 0, On::Service},
                      {kStopPending, 0, 2, 0, On::Handler},
                      {kStopped, 0, 0, 0, On::Handler}}},
        ReporterCase{"AWaitHintGoesWithItsReportOnly",
                     {Svc(Op::Report, kStartPending), Svc(Op::Report, kRunning), Hnd(Op::Report, kStopPending, 0, 4000),
                      Hnd(Op::StoppedAfterControl), Svc(Op::Report, kStopped), Svc(Op::ThreadEnds)},
                     {{kStartPending, 0, 1, 0, On::Service},
                      {kRunning, 0, 0, 0, On::Service},
                      {kStopPending, 0, 2, 4000, On::Handler},
                      {kStopped, 0, 0, 0, On::Service}}},
        // The start's RUNNING during a stop would undo the stop: it is held back, and sent
        // as the state after the stop once the stop fails.
        ReporterCase{"ARunningHeldBackByAStopIsSentOnceTheStopFails",
                     {Svc(Op::Report, kStartPending), Hnd(Op::Report, kStopPending), Svc(Op::Report, kRunning),
                      Hnd(Op::FailedStop, kStartPending), Svc(Op::Report, kStopped, 5), Svc(Op::ThreadEnds)},
                     {{kStartPending, 0, 1, 0, On::Service},
                      {kStopPending, 0, 2, 0, On::Handler},
                      {kRunning, 0, 0, 0, On::Handler},
                      {kStopped, 5, 0, 0, On::Service}}},
        ReporterCase{"ARunningHeldBackByAStopThatEndsIsNeverSent",
                     {Svc(Op::Report, kStartPending), Hnd(Op::Report, kStopPending), Svc(Op::Report, kRunning),
                      Hnd(Op::StoppedAfterControl), Svc(Op::ThreadEnds)},
                     {{kStartPending, 0, 1, 0, On::Service},
                      {kStopPending, 0, 2, 0, On::Handler},
                      {kStopped, 0, 0, 0, On::Service}}},
        // Without a RUNNING during it, a failed stop goes back to the state before it, and a
        // RUNNING after it is sent as it comes.
        ReporterCase{"AFailedStopGoesBackToTheStateBeforeAndARunningAfterItIsSent",
                     {Svc(Op::Report, kStartPending), Hnd(Op::Report, kStopPending), Hnd(Op::FailedStop, kStartPending),
                      Svc(Op::Report, kRunning), Svc(Op::Report, kStopped, 5), Svc(Op::ThreadEnds)},
                     {{kStartPending, 0, 1, 0, On::Service},
                      {kStopPending, 0, 2, 0, On::Handler},
                      {kStartPending, 0, 3, 0, On::Handler},
                      {kRunning, 0, 0, 0, On::Service},
                      {kStopped, 5, 0, 0, On::Service}}},
        ReporterCase{"NothingAfterStopped",
                     {Svc(Op::Report, kStartPending), Svc(Op::Report, kStopped, ERROR_NOT_ENOUGH_MEMORY),
                      Svc(Op::Report, kRunning), Svc(Op::Report, kStopPending), Svc(Op::StoppedAfterControl),
                      Svc(Op::ThreadEnds)},
                     {{kStartPending, 0, 1, 0, On::Service}, {kStopped, ERROR_NOT_ENOUGH_MEMORY, 0, 0, On::Service}}},
        ReporterCase{
            "PendingStatesAndPausedTakeTheCounterRunningAndStoppedZero",
            {Svc(Op::Report, kStartPending), Svc(Op::Report, kRunning), Hnd(Op::Report, SERVICE_PAUSE_PENDING),
             Hnd(Op::Report, SERVICE_PAUSED), Hnd(Op::Report, SERVICE_CONTINUE_PENDING), Hnd(Op::Report, kRunning),
             Hnd(Op::Report, kStopPending), Hnd(Op::StoppedAfterControl), Svc(Op::ThreadEnds)},
            {{kStartPending, 0, 1, 0, On::Service},
             {kRunning, 0, 0, 0, On::Service},
             {SERVICE_PAUSE_PENDING, 0, 2, 0, On::Handler},
             {SERVICE_PAUSED, 0, 3, 0, On::Handler},
             {SERVICE_CONTINUE_PENDING, 0, 4, 0, On::Handler},
             {kRunning, 0, 0, 0, On::Handler},
             {kStopPending, 0, 5, 0, On::Handler},
             {kStopped, 0, 0, 0, On::Service}}}),
    [](const testing::TestParamInfo<ReporterCase>& info) { return std::string(info.param.name); });

// The service manager may hold a report of the service thread back until the running
// control handler has returned. The handler's own report then waits in the queue instead
// of waiting for the lock, the handler returns at once, and the service thread sends
// both reports in the order they were made.
HANDLE g_hHandlerRuns = nullptr;

// Runs on the dispatcher thread, and stays in the handler until the service thread's RUNNING is
// held back, so that both of its own reports meet that situation.
DWORD WINAPI ReportWhileHeldBackHandler(DWORD, DWORD, PVOID, PVOID) {
  SetEvent(g_hHandlerRuns);
  // Without this wait the handler could report before RUNNING was made, and the expected order
  // would depend on timing.
  EXPECT_TRUE(winsim::scm::WaitForHeldBackReport());
  g_pReporter->Report(SERVICE_STOP_PENDING);
  g_pReporter->ReportStoppedAfterControl();
  return NO_ERROR;
}

void WINAPI ReportWhileHeldBackServiceMain(DWORD, PWSTR*) {
  g_pReporter->Attach(RegisterServiceCtrlHandlerExW(L"Tolmaric", ReportWhileHeldBackHandler, nullptr));
  g_pReporter->Report(SERVICE_START_PENDING);
  // Sending a control waits for the handler to return, and the handler waits for a report from the
  // service thread. A third thread therefore sends it, leaving this one free to report.
  std::thread controller([] { winsim::scm::SendControlUnchecked(kFirstStepControl); });
  // RUNNING must be made while the handler is running, otherwise nothing would hold it back.
  WaitForSingleObject(g_hHandlerRuns, INFINITE);
  g_pReporter->Report(SERVICE_RUNNING);
  // Once the control has been handled, both handler reports have been made, so the end of the
  // thread is announced after them.
  controller.join();
  if (g_pReporter->ServiceThreadEnded()) g_pReporter->Report(SERVICE_STOPPED);
}

using ServiceStatusReporterOrderTest = WinsimTest;

// If the handler waited for the lock, neither side could go on: the service thread's report waits
// for the handler to return, and the handler would wait for that report.
TEST_F(ServiceStatusReporterOrderTest, AHandlersReportBehindAHeldBackOneIsQueuedNotAwaited) {
  DWORD dwNextCheckPoint = 1;
  CServiceStatusReporter reporter(0x45, dwNextCheckPoint);
  g_pReporter = &reporter;
  // Manual reset and initially unset; it must exist before the dispatcher starts and be closed
  // only after both threads have finished.
  g_hHandlerRuns = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  RunDispatcher(ReportWhileHeldBackServiceMain);
  CloseHandle(g_hHandlerRuns);

  // STOP_PENDING was made in the handler but is expected from the service thread, which shows that
  // it was queued. It still takes checkpoint 2 and follows RUNNING.
  EXPECT_EQ(SentReports(), (std::vector<Sent>{{kStartPending, 0, 1, 0, On::Service},
                                              {kRunning, 0, 0, 0, On::Service},
                                              {kStopPending, 0, 2, 0, On::Service},
                                              {kStopped, 0, 0, 0, On::Service}}));
  EXPECT_EQ(winsim::Faults(), std::vector<std::string>{});
}

}  // namespace
