// The whole service against the simulated switch device, WLAN and dispatcher: one switch
// change from the read to the radio, the start's failures, stops and shutdowns at every
// point of the run, and every way the service ends, each with its reports and entries,
// every thread ended and every handle closed.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <random>

#include "CaseName.h"
#include "FailingAllocation.h"
#include "ServiceSourceFixture.h"

namespace {

TEST_F(ServiceSourceTest, SwitchValuesTravelFromTheReadToTheRadioInOrder) {
  StartAndWaitForFirstRead();
  // Every case in turn; the radio starts on, and a request is set only where it differs
  // from the radio's state.
  std::vector<std::wstring> queued;
  std::vector<std::wstring> applied;
  std::vector<DOT11_RADIO_STATE> expectedSets;
  DOT11_RADIO_STATE radio = dot11_radio_state_on;
  for (const SwitchValueCase& c : kSwitchValueCases) {
    winsim::device::QueueValue(c.value);
    queued.push_back(UpdateEntry(c.value, c.state));
    applied.push_back(L"ProcessHotkeyPressed, state: " + std::to_wstring(c.state));
    const DOT11_RADIO_STATE asked = c.state ? dot11_radio_state_on : dot11_radio_state_off;
    if (asked != radio) expectedSets.push_back(asked);
    radio = asked;
  }
  // Until the last request is applied; where a case's state is wrong that never comes,
  // and the service is stopped all the same, so that the comparisons below say what differs.
  const bool lastApplied = winsim::eventlog::WaitForMessage(
      applied.back(), static_cast<unsigned>(std::count(applied.begin(), applied.end(), applied.back())));
  const bool allRead = winsim::device::WaitForReads(static_cast<unsigned>(std::size(kSwitchValueCases)) + 1) &&
                       winsim::device::WaitForPendingRead();
  Stop();
  EndAndCheck();

  EXPECT_TRUE(lastApplied);
  EXPECT_TRUE(allRead);
  EXPECT_EQ(MessagesStartingWith(L"DoUpdateWifiState"), queued);
  EXPECT_EQ(MessagesStartingWith(L"ProcessHotkeyPressed"), applied);
  std::vector<DOT11_RADIO_STATE> sets;
  for (const auto& call : winsim::wlan::SetCalls()) {
    sets.push_back(static_cast<DOT11_RADIO_STATE>(call.data.at(4)));
  }
  EXPECT_EQ(sets, expectedSets);
  EXPECT_EQ(Radio(), radio);
  // Everything the worker did ran on one thread that is neither the service nor the
  // dispatcher thread.
  for (const auto& e : winsim::eventlog::Entries()) {
    if (e.strings.back().rfind(L"ProcessHotkeyPressed", 0) == 0) {
      EXPECT_NE(e.threadId, winsim::scm::ServiceThreadId());
      EXPECT_NE(e.threadId, winsim::scm::DispatcherThreadId());
    }
  }
}

TEST_F(ServiceSourceTest, AFailedEventCreationFailsTheStartWithItsCodeAndTouchesNoDevice) {
  // The first event of a run is the framework's own; the start operation's is the second.
  winsim::FailCall("CreateEventW", ERROR_NOT_ENOUGH_MEMORY, 1);
  Start();
  EndAndCheck();
  EXPECT_EQ(ReportedStates(),
            (std::vector<ReportedState>{kStartPending, {SERVICE_STOPPED, ERROR_NOT_ENOUGH_MEMORY, 0}}));
  EXPECT_EQ(LoggedEntries(),
            (std::vector<LoggedEntry>{Info(L"Vesquin in OnStart"), Error(L"Service Start failed w/err 0x00000008")}));
  EXPECT_EQ(winsim::setupapi::ClassDevsCalls().size(), 0u);
  EXPECT_EQ(winsim::device::Opens().size(), 0u);
}

TEST_F(ServiceSourceTest, AWorkerThatCannotBeCreatedFailsTheStart) {
  winsim::FailCall("CreateThread", ERROR_NOT_ENOUGH_MEMORY);
  Start();
  EndAndCheck();
  EXPECT_EQ(ReportedStates(), (std::vector<ReportedState>{kStartPending, kStopped}));
  EXPECT_EQ(LoggedEntries(),
            (std::vector<LoggedEntry>{Info(L"Vesquin in OnStart"), Error(L"Service failed to start.")}));
  EXPECT_EQ(winsim::device::Opens().size(), 0u);
}

TEST_F(ServiceSourceTest, AShutdownWritesItsThreeEntriesAndStops) {
  StartAndWaitForFirstRead();
  EXPECT_EQ(winsim::scm::SendControl(SERVICE_CONTROL_SHUTDOWN), static_cast<DWORD>(NO_ERROR));
  EndAndCheck();
  EXPECT_EQ(ReportedStates(), (std::vector<ReportedState>{kStartPending, kRunning, ShutdownPending(2), kStopped}));
  EXPECT_EQ(winsim::scm::Reports()[2].threadId, winsim::scm::DispatcherThreadId());
  EXPECT_EQ(winsim::scm::Reports()[3].threadId, winsim::scm::ServiceThreadId());
  std::vector<LoggedEntry> expected = StartEntries();
  for (const wchar_t* m :
       {L"Vesquin in Shutdown", L"Vesquin in shutdown", L"Vesquin in OnStop", L"Cannot read device!"}) {
    expected.push_back(Info(m));
  }
  EXPECT_EQ(LoggedEntries(), expected);
}

// Many switch changes with a stop at a random point: whatever the timing, the requests
// applied are exactly the first ones queued, in order, and the service ends cleanly.
TEST_F(ServiceSourceTest, StressSwitchChangesWithStopsAtRandomPoints) {
  std::mt19937 random(20261220);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    SetUpNextRound();
    StartAndWaitForFirstRead();
    std::uniform_int_distribution<int> count(0, 60);
    int changes = count(random);
    int stopAfter = std::uniform_int_distribution<int>(0, changes)(random);
    for (int i = 0; i < changes; ++i) {
      if (i == stopAfter) Stop();
      winsim::device::QueueValue(static_cast<DWORD>(random() % 5));
    }
    if (stopAfter == changes) Stop();
    EndAndCheck();

    std::vector<std::wstring> queued;
    for (const std::wstring& m : MessagesStartingWith(L"DoUpdateWifiState")) {
      queued.push_back(L"ProcessHotkeyPressed, state: " + m.substr(m.size() - 1));
    }
    std::vector<std::wstring> applied = MessagesStartingWith(L"ProcessHotkeyPressed");
    ASSERT_LE(applied.size(), queued.size());
    EXPECT_TRUE(std::equal(applied.begin(), applied.end(), queued.begin()));
    // The read pending when the stop came may still deliver one value; nothing after it.
    EXPECT_LE(queued.size(), static_cast<size_t>(stopAfter) + 1);
  }
}

TEST_F(ServiceSourceOnAnEmptyMachineTest, AStopDuringTheStartUpWaitForTheWlanStackEndsItAtOnce) {
  winsim::setupapi::AddInterface(GUID_DEVINTERFACE_RADIO_SWITCH, kDevicePath);
  winsim::device::Install(kDevicePath);
  // No WLAN interface: every attempt fails and is followed by a sleep.
  winsim::OnSleep([](unsigned index, DWORD) {
    if (index == 3) winsim::scm::SendControl(SERVICE_CONTROL_STOP);
  });
  Start();
  EndAndCheck();

  EXPECT_EQ(winsim::Sleeps(), std::vector<DWORD>(3, 1000));
  EXPECT_EQ(winsim::device::Ioctls().size(), 0u);
  EXPECT_EQ(winsim::device::Reads(), 0u);
  EXPECT_EQ(ReportedStates(), (std::vector<ReportedState>{kStartPending, kRunning, kStopPending, kStopped}));
  std::vector<LoggedEntry> expected{Info(L"Vesquin in OnStart"), Info(L"WaitUntilCanQuerryWlanState")};
  for (int attempt = 0; attempt < 3; ++attempt) expected.push_back(Info(L"TryQueryWlanState"));
  expected.push_back(Info(L"Vesquin in OnStop"));
  expected.push_back(Info(L"Cannot read device!"));
  EXPECT_EQ(LoggedEntries(), expected);
}

TEST_F(ServiceSourceTest, AnExceptionOutOfTheDeviceLoopClosesTheDeviceAndEndsTheWorker) {
  // The text of the entry after "Send request sucessful!" cannot be built.
  winsim::eventlog::OnEntry([](const std::wstring& message) {
    if (message == L"Send request sucessful!") FailNextAllocationOnThisThread(64);
  });
  Start();
  EndAndCheck();

  EXPECT_EQ(ReportedStates(), (std::vector<ReportedState>{kStartPending, kRunning, kStopped}));
  std::vector<LoggedEntry> expected = StartEntries();
  expected.resize(4);
  expected.push_back(Error(L"Service failed to start."));
  EXPECT_EQ(LoggedEntries(), expected);
  EXPECT_EQ(winsim::device::Reads(), 0u);
}

// The service manager may hold a status report back until the running control handler
// has returned. The loop ends on its own (a device failure) while the stop's handler
// runs, and its STOPPED report is held back: the handler must still return at once.
TEST_F(ServiceSourceTest, AStoppedReportHeldBackDuringTheStopHandlerCannotDeadlockIt) {
  StartAndWaitForFirstRead();
  winsim::eventlog::OnEntry([](const std::wstring& message) {
    if (message != L"Vesquin in OnStop") return;
    winsim::device::QueueError(ERROR_GEN_FAILURE);
    EXPECT_TRUE(winsim::scm::WaitForHeldBackReport());
  });
  Stop();
  EndAndCheck();

  EXPECT_EQ(ReportedStates(), (std::vector<ReportedState>{kStartPending, kRunning, kStopPending, kStopped}));
  EXPECT_EQ(winsim::scm::Reports().back().threadId, winsim::scm::ServiceThreadId());
  std::vector<LoggedEntry> expected = StartEntries();
  expected.push_back(Info(L"Vesquin in OnStop"));
  expected.push_back(Info(L"Cannot read device!"));
  EXPECT_EQ(LoggedEntries(), expected);
}

// The stop event wakes the loop at once, so its end races the handler's return: STOPPED
// is reported once, by the service thread, and nothing follows it.
TEST_F(ServiceSourceTest, AStopRacingTheLoopsOwnEndReportsStoppedOnce) {
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    SetUpNextRound();
    StartAndWaitForFirstRead();
    Stop();
    EndAndCheck();
    EXPECT_EQ(StatesAndExitCodes(),
              (std::vector<std::pair<DWORD, DWORD>>{
                  {SERVICE_START_PENDING, 0}, {SERVICE_RUNNING, 0}, {SERVICE_STOP_PENDING, 0}, {SERVICE_STOPPED, 0}}));
    EXPECT_EQ(winsim::scm::Reports().back().threadId, winsim::scm::ServiceThreadId());
    std::vector<LoggedEntry> expected = StartEntries();
    expected.push_back(Info(L"Vesquin in OnStop"));
    expected.push_back(Info(L"Cannot read device!"));
    EXPECT_EQ(LoggedEntries(), expected);
    if (HasFailure()) break;
  }
}

// Every value is delivered into a read that is already pending, as the device delivers
// them, and the stop comes at a random point: from the test right after a delivery, from
// the loop as it starts its next read, from the loop as it queues a request, or from the
// worker as it starts to apply one. Whatever the point, every delivered value is read and
// queued, the requests applied are the first ones queued, in order, and the service ends
// with every thread gone and every handle closed. TOLMARIC_STRESS_CHANGES sets how many
// values the run delivers in all.
TEST_F(ServiceSourceTest, StressValuesIntoPendingReadsWithStopsAtRandomPoints) {
  const char* setting = std::getenv("TOLMARIC_STRESS_CHANGES");
  const long target = setting ? std::strtol(setting, nullptr, 10) : 1500;
  enum StopPoint { kAfterDelivery, kAtNextRead, kAtQueueing, kAtApplying, kStopPoints };
  std::mt19937 random(20261220);
  long delivered = 0;
  int rounds = 0;
  while (delivered < target) {
    SCOPED_TRACE(rounds);
    ++rounds;
    SetUpNextRound();
    const int stopAt = std::uniform_int_distribution<int>(0, 59)(random);
    const auto point = static_cast<StopPoint>(std::uniform_int_distribution<int>(0, kStopPoints - 1)(random));
    std::vector<DWORD> values;
    for (int i = 0; i <= stopAt; ++i) values.push_back(static_cast<DWORD>(random() % 5));
    auto applying = std::make_shared<std::atomic<int>>(0);
    auto queueing = std::make_shared<std::atomic<int>>(0);
    if (point == kAtNextRead) {
      // Read 1 is pending at the start; value i completes read i + 1.
      winsim::device::OnReadStart([stopAt](unsigned read) {
        if (read == static_cast<unsigned>(stopAt) + 2) winsim::scm::SendControl(SERVICE_CONTROL_STOP);
      });
    } else if (point == kAtQueueing || point == kAtApplying) {
      winsim::eventlog::OnEntry([=](const std::wstring& message) {
        bool stop = point == kAtQueueing ? message.rfind(L"DoUpdateWifiState", 0) == 0 && ++*queueing == stopAt + 1
                                         : message.rfind(L"ProcessHotkeyPressed,", 0) == 0 && ++*applying == stopAt + 1;
        if (stop) winsim::scm::SendControl(SERVICE_CONTROL_STOP);
      });
    }
    StartAndWaitForFirstRead();
    for (DWORD value : values) {
      ASSERT_TRUE(winsim::device::WaitForPendingRead());
      winsim::device::QueueValue(value);
    }
    if (point == kAfterDelivery) Stop();
    EndAndCheck();
    delivered += static_cast<long>(values.size());

    std::vector<std::wstring> expectedQueued;
    std::vector<std::wstring> expectedApplied;
    for (DWORD v : values) {
      DWORD request = StateForSwitchValue(v);
      expectedQueued.push_back(UpdateEntry(v, request));
      expectedApplied.push_back(L"ProcessHotkeyPressed, state: " + std::to_wstring(request));
    }
    ASSERT_EQ(MessagesStartingWith(L"DoUpdateWifiState"), expectedQueued);
    std::vector<std::wstring> applied = MessagesStartingWith(L"ProcessHotkeyPressed,");
    ASSERT_LE(applied.size(), expectedApplied.size());
    ASSERT_TRUE(std::equal(applied.begin(), applied.end(), expectedApplied.begin()));
    ASSERT_EQ(StatesAndExitCodes(),
              (std::vector<std::pair<DWORD, DWORD>>{
                  {SERVICE_START_PENDING, 0}, {SERVICE_RUNNING, 0}, {SERVICE_STOP_PENDING, 0}, {SERVICE_STOPPED, 0}}));
    ASSERT_EQ(MessagesStartingWith(L"Cannot read device!").size(), 1u);
  }
  RecordProperty("rounds", rounds);
  RecordProperty("changes", static_cast<int>(delivered));
  std::printf("%d rounds, %ld changes delivered into pending reads\n", rounds, delivered);
}

// A stop or a shutdown that arrives while the start operation is still starting (the
// service manager may send either, since START_PENDING accepts them): the service never
// reports RUNNING after the control's STOP_PENDING, asks the device nothing and ends as
// any stop does.
struct StartControlCase {
  const char* name;
  DWORD control;
  ReportedState pending;
  std::vector<std::wstring> controlEntries;
};
void PrintTo(const StartControlCase& c, std::ostream* out) { *out << c.name; }

class ServiceSourceControlDuringTheStartTest : public ServiceSourceTest,
                                               public testing::WithParamInterface<StartControlCase> {};

TEST_P(ServiceSourceControlDuringTheStartTest, AStopOrShutdownDuringTheStartIsNotUndoneByRunning) {
  const StartControlCase& c = GetParam();
  const DWORD control = c.control;
  winsim::eventlog::OnEntry([control](const std::wstring& message) {
    if (message == L"Vesquin in OnStart") winsim::scm::SendControl(control);
  });
  Start();
  EndAndCheck();

  EXPECT_EQ(WithCheckPointsOf(ReportedStates(), {kStartPending, c.pending, kStopped}),
            (std::vector<ReportedState>{kStartPending, c.pending, kStopped}));
  std::vector<LoggedEntry> expected{Info(L"Vesquin in OnStart")};
  for (const std::wstring& m : c.controlEntries) expected.push_back(Info(m));
  expected.push_back(Info(L"WaitUntilCanQuerryWlanState"));
  expected.push_back(Info(L"Cannot read device!"));
  EXPECT_EQ(LoggedEntries(), expected);
  EXPECT_EQ(winsim::device::Ioctls().size(), 0u);
  EXPECT_EQ(winsim::device::Reads(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Controls, ServiceSourceControlDuringTheStartTest,
                         testing::Values(StartControlCase{"Stop", SERVICE_CONTROL_STOP, kStopPending, kStopEntries},
                                         StartControlCase{"Shutdown", SERVICE_CONTROL_SHUTDOWN, ShutdownPending(2),
                                                          kShutdownEntries}),
                         CaseName());

}  // namespace
