// Removal stops a running service with one-second polls (one dot for every poll that
// still finds it stopping, at most thirty polls), deletes it whether or not it stopped,
// takes its event source away once it is deleted, and reports every failure; every
// service handle is closed, the manager's first.
#include <windows.h>

#include "UninstallControlService.h"
#include "WinsimFixture.h"
#include "winsim/control_registry.h"
#include "winsim/control_service_database.h"

namespace {

const std::vector<std::wstring> kManagerThenService = {L"manager", L"service Tolmaric"};
const std::vector<std::wstring> kManagerOnly = {L"manager"};
const wchar_t kEventSourceKey[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Tolmaric";
// The removal's bound on the stop wait, in polls of one second.
const unsigned kMaxPolls = 30;

void AddTolmaric(DWORD state) {
  winsim::scm::ServiceConfig config;
  config.name = config.displayName = L"Tolmaric";
  config.startType = SERVICE_AUTO_START;
  config.binaryPath = L"\"C:\\Program Files\\Tolmaric\\Tolmaric.exe\"";
  winsim::scm::AddService(config, state);
}

// The event source as the installation registers it.
void AddEventSource() { winsim::registry::SetDword(HKEY_LOCAL_MACHINE, kEventSourceKey, L"TypesSupported", 7); }

bool EventSourceExists() { return winsim::registry::KeyExists(HKEY_LOCAL_MACHINE, kEventSourceKey); }

winsim::scm::QueryAnswer Reports(DWORD state) { return {state}; }
winsim::scm::QueryAnswer Fails(DWORD error) { return {0, error}; }

std::vector<winsim::scm::QueryAnswer> Pending(unsigned count, std::vector<winsim::scm::QueryAnswer> then) {
  std::vector<winsim::scm::QueryAnswer> answers(count, Reports(SERVICE_STOP_PENDING));
  answers.insert(answers.end(), then.begin(), then.end());
  return answers;
}

class UninstallControlServiceTest : public WinsimTest {
 protected:
  // Each poll must be one sleep of a second followed by one query: at the Nth sleep,
  // N - 1 queries have been made.
  void WatchPolls() {
    winsim::OnSleep([this](unsigned, DWORD) {
      m_queriesAtSleep.push_back(winsim::CallCount("QueryServiceStatus"));
      m_consoleAtSleep.push_back(winsim::ConsoleText());
    });
  }
  void ExpectPolls(unsigned polls) {
    EXPECT_EQ(winsim::Sleeps(), std::vector<DWORD>(polls, 1000));
    std::vector<unsigned> expected;
    for (unsigned i = 0; i < polls; ++i) expected.push_back(i);
    EXPECT_EQ(m_queriesAtSleep, expected);
    EXPECT_EQ(winsim::CallCount("QueryServiceStatus"), polls);
  }
  // What the removal asked of the database, on every path that reached the service.
  static void ExpectOpenedForRemoval() {
    auto managers = winsim::scm::ManagerOpens();
    ASSERT_EQ(managers.size(), 1u);
    EXPECT_EQ(managers[0].machineName, std::nullopt);
    EXPECT_EQ(managers[0].databaseName, std::nullopt);
    EXPECT_EQ(managers[0].access, 1u);
    auto services = winsim::scm::ServiceOpens();
    ASSERT_EQ(services.size(), 1u);
    EXPECT_EQ(services[0].name, L"Tolmaric");
    EXPECT_EQ(services[0].access, 0x10024u);
  }

  std::vector<unsigned> m_queriesAtSleep;
  std::vector<std::string> m_consoleAtSleep;
};

struct StopCase {
  const char* name;
  DWORD replyState;
  std::vector<winsim::scm::QueryAnswer> queries;
  DWORD settledState;
  unsigned polls;
  std::string text;
  bool goneAfterward;  // stopped, so the deletion took effect once the handles closed
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class UninstallStopTest : public UninstallControlServiceTest, public testing::WithParamInterface<StopCase> {};

TEST_P(UninstallStopTest, PollsPrintsTheOutcomeAndDeletes) {
  const StopCase& c = GetParam();
  AddTolmaric(SERVICE_RUNNING);
  winsim::scm::ScriptStop(L"Tolmaric", {ERROR_SUCCESS, c.replyState, c.queries, c.settledState});
  WatchPolls();

  UninstallControlService();

  EXPECT_EQ(winsim::ConsoleText(), c.text);
  ExpectPolls(c.polls);
  ExpectOpenedForRemoval();
  EXPECT_EQ(winsim::CallCount("DeleteService"), 1u);
  auto service = winsim::scm::FindService(L"Tolmaric");
  EXPECT_EQ(!service.has_value(), c.goneAfterward);
  if (service) {
    EXPECT_EQ(service->controls, std::vector<DWORD>{SERVICE_CONTROL_STOP});
    EXPECT_TRUE(service->markedForDelete);
  }
  EXPECT_EQ(winsim::scm::ClosedHandles(), kManagerThenService);
  ExpectNothingHeldAndNoFaults();
}

INSTANTIATE_TEST_SUITE_P(
    Answers, UninstallStopTest,
    testing::Values(
        StopCase{"StoppedAtTheFirstQuery",
                 SERVICE_STOP_PENDING,
                 {},
                 SERVICE_STOPPED,
                 1,
                 "Stopping Tolmaric.\nTolmaric is stopped.\nTolmaric is removed.\n",
                 true},
        StopCase{"TwoStopPendingThenStopped", SERVICE_STOP_PENDING, Pending(2, {Reports(SERVICE_STOPPED)}),
                 SERVICE_STOPPED, 3, "Stopping Tolmaric...\nTolmaric is stopped.\nTolmaric is removed.\n", true},
        StopCase{
            "StoppedAtTheLastAllowedPoll", SERVICE_STOP_PENDING, Pending(kMaxPolls - 1, {Reports(SERVICE_STOPPED)}),
            SERVICE_STOPPED, kMaxPolls,
            "Stopping Tolmaric." + std::string(kMaxPolls - 1, '.') + "\nTolmaric is stopped.\nTolmaric is removed.\n",
            true},
        // A failed query ends the polling; the state last read decides the line.
        StopCase{"FirstQueryFailsAfterAStopPendingReply",
                 SERVICE_STOP_PENDING,
                 {Fails(ERROR_ACCESS_DENIED)},
                 SERVICE_STOPPED,
                 1,
                 "Stopping Tolmaric.\nTolmaric failed to stop.\nTolmaric is removed.\n",
                 true},
        StopCase{"FirstQueryFailsAfterAStoppedReply",
                 SERVICE_STOPPED,
                 {Fails(ERROR_INVALID_HANDLE)},
                 SERVICE_STOPPED,
                 1,
                 "Stopping Tolmaric.\nTolmaric is stopped.\nTolmaric is removed.\n",
                 true},
        StopCase{"QueryFailsAfterOneStopPending", SERVICE_STOP_PENDING, Pending(1, {Fails(ERROR_ACCESS_DENIED)}),
                 SERVICE_STOPPED, 2, "Stopping Tolmaric..\nTolmaric failed to stop.\nTolmaric is removed.\n", true},
        // A service that goes back to running has not stopped and is not removed yet.
        StopCase{"BackToRunning", SERVICE_STOP_PENDING, Pending(1, {Reports(SERVICE_RUNNING)}), SERVICE_RUNNING, 2,
                 "Stopping Tolmaric..\nTolmaric failed to stop.\nTolmaric is removed.\n", false}),
    [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

TEST_F(UninstallControlServiceTest, ServiceStuckInStopPendingIsDeletedAfterThirtyPolls) {
  AddTolmaric(SERVICE_RUNNING);
  winsim::scm::StopScript stuck;
  stuck.settledState = SERVICE_STOP_PENDING;
  winsim::scm::ScriptStop(L"Tolmaric", stuck);
  WatchPolls();

  UninstallControlService();

  const std::string dots(kMaxPolls, '.');
  EXPECT_EQ(winsim::ConsoleText(), "Stopping Tolmaric." + dots + "\nTolmaric failed to stop.\nTolmaric is removed.\n");
  ExpectPolls(kMaxPolls);
  // The dots show while the wait goes on: one more before every further sleep.
  ASSERT_EQ(m_consoleAtSleep.size(), kMaxPolls);
  for (unsigned i = 0; i < kMaxPolls; ++i) EXPECT_EQ(m_consoleAtSleep[i], "Stopping Tolmaric." + dots.substr(0, i));
  // Marked for deletion; the database drops it once it stops.
  auto service = winsim::scm::FindService(L"Tolmaric");
  ASSERT_TRUE(service.has_value());
  EXPECT_TRUE(service->markedForDelete);
  EXPECT_EQ(winsim::scm::ClosedHandles(), kManagerThenService);
  ExpectNothingHeldAndNoFaults();
}

// A refused stop prints nothing and the service is deleted all the same.
class UninstallRefusedStopTest : public UninstallControlServiceTest, public testing::WithParamInterface<DWORD> {};

TEST_P(UninstallRefusedStopTest, DeletesWithoutStopping) {
  DWORD refusal = GetParam();
  if (refusal == ERROR_SERVICE_NOT_ACTIVE) {
    AddTolmaric(SERVICE_STOPPED);  // the database refuses a stop of a stopped service by itself
  } else {
    AddTolmaric(SERVICE_START_PENDING);
    winsim::scm::StopScript refused;
    refused.error = refusal;
    winsim::scm::ScriptStop(L"Tolmaric", refused);
  }

  UninstallControlService();

  EXPECT_EQ(winsim::ConsoleText(), "Tolmaric is removed.\n");
  EXPECT_EQ(winsim::CallCount("ControlService"), 1u);
  EXPECT_EQ(winsim::Sleeps(), std::vector<DWORD>{});
  EXPECT_EQ(winsim::CallCount("QueryServiceStatus"), 0u);
  ExpectOpenedForRemoval();
  // The stopped one is gone at once; the other stays marked until it stops.
  auto service = winsim::scm::FindService(L"Tolmaric");
  EXPECT_EQ(service.has_value(), refusal != ERROR_SERVICE_NOT_ACTIVE);
  if (service) {
    EXPECT_TRUE(service->markedForDelete);
  }
  EXPECT_EQ(winsim::scm::ClosedHandles(), kManagerThenService);
  ExpectNothingHeldAndNoFaults();
}

INSTANTIATE_TEST_SUITE_P(Refusals, UninstallRefusedStopTest,
                         testing::Values(ERROR_SERVICE_NOT_ACTIVE, ERROR_SERVICE_CANNOT_ACCEPT_CTRL,
                                         ERROR_ACCESS_DENIED));

TEST_F(UninstallControlServiceTest, MissingServiceEndsAfterOpenService) {
  AddEventSource();

  UninstallControlService();

  EXPECT_EQ(winsim::ConsoleText(), "OpenService failed w/err 0x00000424\n");
  ExpectOpenedForRemoval();
  EXPECT_EQ(winsim::CallCount("ControlService"), 0u);
  EXPECT_EQ(winsim::CallCount("DeleteService"), 0u);
  EXPECT_EQ(winsim::CallCount("RegDeleteKeyW"), 0u);
  EXPECT_TRUE(EventSourceExists());
  EXPECT_EQ(winsim::scm::ClosedHandles(), kManagerOnly);
  ExpectNothingHeldAndNoFaults();
}

TEST_F(UninstallControlServiceTest, CallerWithoutAdministratorRightsCannotOpenTheService) {
  AddTolmaric(SERVICE_RUNNING);
  winsim::scm::SetAdministrator(false);

  UninstallControlService();

  EXPECT_EQ(winsim::ConsoleText(), "OpenService failed w/err 0x00000005\n");
  ExpectOpenedForRemoval();
  auto service = winsim::scm::FindService(L"Tolmaric");
  ASSERT_TRUE(service.has_value());
  EXPECT_EQ(service->state, static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_FALSE(service->markedForDelete);
  EXPECT_EQ(winsim::scm::ClosedHandles(), kManagerOnly);
  ExpectNothingHeldAndNoFaults();
}

TEST_F(UninstallControlServiceTest, ManagerFailureEndsAtOnce) {
  AddTolmaric(SERVICE_RUNNING);
  winsim::FailCall("OpenSCManagerW", ERROR_SERVICE_DATABASE_LOCKED);

  UninstallControlService();

  EXPECT_EQ(winsim::ConsoleText(), "OpenSCManager failed w/err 0x0000041f\n");
  EXPECT_EQ(winsim::CallCount("OpenServiceW"), 0u);
  EXPECT_EQ(winsim::scm::ClosedHandles(), std::vector<std::wstring>{});
  ExpectNothingHeldAndNoFaults();
}

TEST_F(UninstallControlServiceTest, DeleteFailureIsPrintedAfterTheStop) {
  AddTolmaric(SERVICE_RUNNING);
  AddEventSource();
  winsim::FailCall("DeleteService", ERROR_ACCESS_DENIED);

  UninstallControlService();

  EXPECT_EQ(winsim::ConsoleText(), "Stopping Tolmaric.\nTolmaric is stopped.\nDeleteService failed w/err 0x00000005\n");
  auto service = winsim::scm::FindService(L"Tolmaric");
  ASSERT_TRUE(service.has_value());
  EXPECT_EQ(service->state, static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_FALSE(service->markedForDelete);
  // A service that stays registered keeps its event source.
  EXPECT_EQ(winsim::CallCount("RegDeleteKeyW"), 0u);
  EXPECT_TRUE(EventSourceExists());
  EXPECT_EQ(winsim::scm::ClosedHandles(), kManagerThenService);
  ExpectNothingHeldAndNoFaults();
}

// Once the service is deleted its event source goes too; a missing one is no failure.
struct EventSourceCase {
  const char* name;
  bool keyBefore;
  LSTATUS deleteError;  // planned failure of RegDeleteKeyW, 0 for none
  std::string text;
  bool keyAfter;
};

void PrintTo(const EventSourceCase& c, std::ostream* out) { *out << c.name; }

class UninstallEventSourceTest : public UninstallControlServiceTest,
                                 public testing::WithParamInterface<EventSourceCase> {};

TEST_P(UninstallEventSourceTest, KeyGoesAfterTheServiceIsDeleted) {
  const EventSourceCase& c = GetParam();
  AddTolmaric(SERVICE_STOPPED);
  if (c.keyBefore) AddEventSource();
  if (c.deleteError != ERROR_SUCCESS) winsim::FailCall("RegDeleteKeyW", static_cast<DWORD>(c.deleteError));
  winsim::TraceCalls({"DeleteService", "RegDeleteKeyW", "CloseServiceHandle"});

  UninstallControlService();

  EXPECT_EQ(winsim::ConsoleText(), c.text);
  EXPECT_EQ(winsim::TracedCalls(),
            (std::vector<std::string>{"DeleteService", "RegDeleteKeyW", "CloseServiceHandle", "CloseServiceHandle"}));
  EXPECT_EQ(EventSourceExists(), c.keyAfter);
  EXPECT_FALSE(winsim::scm::FindService(L"Tolmaric").has_value());
  ExpectNothingHeldAndNoFaults();
}

INSTANTIATE_TEST_SUITE_P(
    Keys, UninstallEventSourceTest,
    testing::Values(EventSourceCase{"Registered", true, ERROR_SUCCESS, "Tolmaric is removed.\n", false},
                    EventSourceCase{"Missing", false, ERROR_SUCCESS, "Tolmaric is removed.\n", false},
                    EventSourceCase{"DeletionRefused", true, ERROR_ACCESS_DENIED,
                                    "Tolmaric is removed.\nRegDeleteKey failed w/err 0x00000005\n", true}),
    [](const testing::TestParamInfo<EventSourceCase>& info) { return std::string(info.param.name); });

}  // namespace
