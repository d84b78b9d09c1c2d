// The whole service against the simulated switch device, WLAN and dispatcher: one switch
// change from the read to the radio, the device's answers, the not-ready wait, and every
// way the service ends, each with its reports and entries, every thread ended and every
// handle closed.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <random>

#include <windows.h>
#include <winioctl.h>

#include "CaseName.h"
#include "FailingAllocation.h"
#include "RadioSwitchDevice.h"
#include "ServiceHarness.h"
#include "ServiceSource.h"
#include "WinsimFixture.h"
#include "winsim/control_device.h"
#include "winsim/control_eventlog.h"
#include "winsim/control_setupapi.h"
#include "winsim/control_wlan.h"

namespace {

const wchar_t kDevicePath[] = L"\\\\?\\root#ulvo_switch#0000#{248801f3-19f5-472c-a8ae-36085db2c0a5}";

// The entries every start writes first: the start and the start-up wait for the WLAN
// stack, which answers at once.
std::vector<LoggedEntry> StartUpWaitEntries() {
  return {Info(L"Vesquin in OnStart"), Info(L"WaitUntilCanQuerryWlanState"), Info(L"TryQueryWlanState")};
}

// The entries every start writes before the first read: the start-up wait's, then the
// status request's; the device answers 0 to it unless a test says otherwise.
std::vector<LoggedEntry> StartEntries(DWORD status = 0) {
  std::vector<LoggedEntry> entries = StartUpWaitEntries();
  for (const std::wstring& m :
       {std::wstring(L"Send request sucessful!"), std::wstring(L"ReadAndUpdateWlanState, bSendRet: TRUE"),
        L"ReadAndUpdateWlanState ignore case (Wlan control state off), bSendRet: TRUE, wifiStatus: " +
            std::to_wstring(status) + L", validStatus: TRUE"}) {
    entries.push_back(Info(m));
  }
  return entries;
}

// What each switch value asks of the radios, 0 (off) or 1 (on): the cases that the switch
// tests deliver and take their expectations from.
struct SwitchValueCase {
  DWORD value;
  DWORD state;
};
const SwitchValueCase kSwitchValueCases[] = {{0, 0}, {1, 1}, {2, 0}, {3, 1}, {4, 1}, {5, 1}, {7, 1}};

DWORD StateForSwitchValue(DWORD value) {
  for (const SwitchValueCase& c : kSwitchValueCases) {
    if (c.value == value) return c.state;
  }
  ADD_FAILURE() << "switch value " << value << " is not in kSwitchValueCases";
  return 0;
}

std::wstring UpdateEntry(DWORD value, DWORD request) {
  return L"DoUpdateWifiState, validStatus: TRUE, wifiStatus: " + std::to_wstring(value) + L", wifiState: " +
         std::to_wstring(request);
}

std::vector<std::wstring> MessagesStartingWith(const std::wstring& prefix) {
  std::vector<std::wstring> found;
  for (const std::wstring& m : winsim::eventlog::Messages()) {
    if (m.compare(0, prefix.size(), prefix) == 0) found.push_back(m);
  }
  return found;
}

// States and exit codes without the checkpoints: the checkpoint counter is process-wide
// and never reset, so only the first run of a process has the checkpoints of a fresh one.
std::vector<std::pair<DWORD, DWORD>> StatesAndExitCodes() {
  std::vector<std::pair<DWORD, DWORD>> states;
  for (const ReportedState& r : ReportedStates()) states.emplace_back(r.state, r.exitCode);
  return states;
}

// The reports with the checkpoints of the expected ones, for a test that runs the service
// more than once: the checkpoint counter is process-wide and never reset, so only the
// first run has the checkpoints of a fresh process. Checks that the reports took
// increasing checkpoints where the expected ones have any.
std::vector<ReportedState> WithCheckPointsOf(std::vector<ReportedState> reports,
                                             const std::vector<ReportedState>& expected) {
  DWORD last = 0;
  for (size_t i = 0; i < reports.size() && i < expected.size(); ++i) {
    if (expected[i].checkPoint != 0) {
      EXPECT_GT(reports[i].checkPoint, last) << "report " << i;
      last = reports[i].checkPoint;
    }
    reports[i].checkPoint = expected[i].checkPoint;
  }
  return reports;
}

// The service with the switch device and one WLAN interface whose radio is on.
class ServiceSourceTest : public WinsimTest {
 protected:
  void SetUp() override {
    WinsimTest::SetUp();
    winsim::setupapi::AddInterface(GUID_DEVINTERFACE_RADIO_SWITCH, kDevicePath);
    winsim::device::Install(kDevicePath);
    m_wlan = winsim::wlan::AddInterface({{dot11_radio_state_on, dot11_radio_state_on}});
  }

  // A round of a stress test starts as a test does: on a fresh machine, set up as above.
  void SetUpNextRound() { SetUp(); }

  void Start() {
    m_service = std::make_unique<CServiceSource>();
    m_harness = std::make_unique<ServiceHarness>(*m_service);
  }

  // Waits for the service to end by itself, destroys it, and checks that nothing it took
  // is left and nothing was misused.
  void EndAndCheck() {
    m_harness->Join();
    EXPECT_TRUE(m_harness->Result());
    m_harness.reset();
    m_service.reset();
    ExpectNothingHeldAndNoFaults();
    EXPECT_FALSE(winsim::device::HasPendingRequest());
  }

  void StartAndWaitForFirstRead() {
    Start();
    ASSERT_TRUE(winsim::device::WaitForPendingRead());
  }

  static void Stop() { EXPECT_EQ(winsim::scm::SendControl(SERVICE_CONTROL_STOP), static_cast<DWORD>(NO_ERROR)); }

  DOT11_RADIO_STATE Radio() const { return winsim::wlan::InterfacePhys(m_wlan).at(0).software; }

  GUID m_wlan{};
  std::unique_ptr<CServiceSource> m_service;
  std::unique_ptr<ServiceHarness> m_harness;
};

// The service on a machine without the switch device and without WLAN: each test adds
// what it needs.
class ServiceSourceOnAnEmptyMachineTest : public ServiceSourceTest {
 protected:
  void SetUp() override { WinsimTest::SetUp(); }
};

const ReportedState kStartPending{SERVICE_START_PENDING, 0, 1};
const ReportedState kRunning{SERVICE_RUNNING, 0, 0};
const ReportedState kStopPending{SERVICE_STOP_PENDING, 0, 2};
const ReportedState kStopped{SERVICE_STOPPED, 0, 0};

// The entries that a stop and a shutdown write.
const std::vector<std::wstring> kStopEntries = {L"Vesquin in OnStop"};
const std::vector<std::wstring> kShutdownEntries = {L"Vesquin in Shutdown", L"Vesquin in shutdown",
                                                    L"Vesquin in OnStop"};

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

TEST_F(ServiceSourceTest, OpensTheDeviceForSharedReadingAndReportsRunningOnce) {
  StartAndWaitForFirstRead();
  Stop();
  EndAndCheck();
  auto opens = winsim::device::Opens();
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].path, kDevicePath);
  EXPECT_EQ(opens[0].access, GENERIC_READ);
  EXPECT_EQ(opens[0].share, static_cast<DWORD>(FILE_SHARE_READ));
  EXPECT_FALSE(opens[0].securityAttributes);
  EXPECT_EQ(opens[0].disposition, static_cast<DWORD>(OPEN_EXISTING));
  EXPECT_FALSE(opens[0].templateFile);
  auto ioctls = winsim::device::Ioctls();
  ASSERT_EQ(ioctls.size(), 1u);
  EXPECT_EQ(ioctls[0].code, 0xB4004u);
  EXPECT_FALSE(ioctls[0].inputGiven);
  EXPECT_EQ(ioctls[0].inputSize, 0u);
  EXPECT_EQ(ioctls[0].outputSize, 4u);

  // A stop with a read pending: the cancelled read ends the loop. Of the stop's two
  // STOPPED reports (the handler's and the loop's) only the first is sent.
  EXPECT_EQ(ReportedStates(), (std::vector<ReportedState>{kStartPending, kRunning, kStopPending, kStopped}));
  std::vector<LoggedEntry> expected = StartEntries();
  expected.push_back(Info(L"Vesquin in OnStop"));
  expected.push_back(Info(L"Cannot read device!"));
  EXPECT_EQ(LoggedEntries(), expected);
  EXPECT_EQ(winsim::device::CancelledRequests(), 1u);
}

struct StatusAnswerCase {
  const char* name;
  bool fails;
  DWORD value;
  std::vector<std::wstring> entries;
  std::vector<std::wstring> applied;
};
void PrintTo(const StatusAnswerCase& c, std::ostream* out) { *out << c.name; }

class ServiceSourceStatusAnswerTest : public ServiceSourceTest, public testing::WithParamInterface<StatusAnswerCase> {};

TEST_P(ServiceSourceStatusAnswerTest, TheStatusAnswerDecidesWhetherARequestIsQueued) {
  const StatusAnswerCase& c = GetParam();
  c.fails ? winsim::device::FailStatus(ERROR_GEN_FAILURE) : winsim::device::AnswerStatus(c.value);
  StartAndWaitForFirstRead();
  if (!c.applied.empty()) {
    ASSERT_TRUE(winsim::eventlog::WaitForMessage(c.applied.back()));
  }
  Stop();
  EndAndCheck();
  auto messages = winsim::eventlog::Messages();
  // The status request's entries follow those of the start-up wait.
  const auto afterWait = messages.begin() + StartUpWaitEntries().size();
  EXPECT_EQ(std::vector<std::wstring>(afterWait, afterWait + c.entries.size()), c.entries);
  EXPECT_EQ(MessagesStartingWith(L"ProcessHotkeyPressed"), c.applied);
}

const std::wstring kIgnoredAnswer = L"ReadAndUpdateWlanState ignore case (Wlan control state off), bSendRet: TRUE, ";

INSTANTIATE_TEST_SUITE_P(
    Answers, ServiceSourceStatusAnswerTest,
    testing::Values(StatusAnswerCase{"Answer0",
                                     false,
                                     0,
                                     {L"Send request sucessful!", L"ReadAndUpdateWlanState, bSendRet: TRUE",
                                      kIgnoredAnswer + L"wifiStatus: 0, validStatus: TRUE"},
                                     {}},
                    StatusAnswerCase{"Answer1",
                                     false,
                                     1,
                                     {L"Send request sucessful!", L"ReadAndUpdateWlanState, bSendRet: TRUE",
                                      kIgnoredAnswer + L"wifiStatus: 1, validStatus: TRUE"},
                                     {}},
                    StatusAnswerCase{
                        "Answer2",
                        false,
                        2,
                        {L"Send request sucessful!", L"ReadAndUpdateWlanState, bSendRet: TRUE", UpdateEntry(2, 0)},
                        {L"ProcessHotkeyPressed, state: 0"}},
                    StatusAnswerCase{"Failure",
                                     true,
                                     0,
                                     {L"Send request failed!", L"ReadAndUpdateWlanState, bSendRet: FALSE",
                                      L"ReadAndUpdateWlanState ignore update wlan state because can't read wifi "
                                      L"status from Bios"},
                                     {}}),
    CaseName());

TEST_F(ServiceSourceTest, NotReadyWithoutResumeWaitsFifteenSecondsAndReadsOn) {
  StartAndWaitForFirstRead();
  winsim::device::QueueError(ERROR_NOT_READY);
  ASSERT_TRUE(winsim::device::WaitForReads(2));
  ASSERT_TRUE(winsim::device::WaitForPendingRead());
  EXPECT_EQ(winsim::Sleeps(), std::vector<DWORD>(15, 1000));
  Stop();
  EndAndCheck();
  std::vector<LoggedEntry> expected = StartEntries();
  for (const wchar_t* m : {L"Device not ready!, Wait resume event",
                           L"Device not ready!, Wait resume event end, don't call update wlan state",
                           L"Vesquin in OnStop", L"Cannot read device!"}) {
    expected.push_back(Info(m));
  }
  EXPECT_EQ(LoggedEntries(), expected);
  EXPECT_EQ(winsim::device::Ioctls().size(), 1u);
}

TEST_F(ServiceSourceTest, NotReadyWithAResumeDuringTheWaitAsksTheDeviceAgain) {
  StartAndWaitForFirstRead();
  winsim::OnSleep([](unsigned index, DWORD) {
    if (index == 3) winsim::scm::SendControl(SERVICE_CONTROL_POWEREVENT, PBT_APMRESUMEAUTOMATIC);
  });
  winsim::device::AnswerStatus(3);
  winsim::device::QueueError(ERROR_NOT_READY);
  ASSERT_TRUE(winsim::eventlog::WaitForMessage(L"ProcessHotkeyPressed, state: 1"));
  ASSERT_TRUE(winsim::device::WaitForPendingRead());
  Stop();
  EndAndCheck();
  EXPECT_EQ(winsim::Sleeps(), std::vector<DWORD>(3, 1000));
  std::vector<std::wstring> messages = winsim::eventlog::Messages();
  // What follows the entries of the start.
  std::vector<std::wstring> tail(messages.begin() + StartEntries().size(), messages.end());
  // The worker's entries run on their own thread: take them out to compare the loop's.
  tail.erase(std::remove_if(tail.begin(), tail.end(),
                            [](const std::wstring& m) {
                              return m.rfind(L"ProcessHotkeyPressed", 0) == 0 || m.rfind(L"Wlan state", 0) == 0;
                            }),
             tail.end());
  EXPECT_EQ(tail, (std::vector<std::wstring>{L"Device not ready!, Wait resume event", L"OnSystemResume",
                                             L"Device not ready!, Wait resume event end, call update wlan state",
                                             L"Send request sucessful!", L"ReadAndUpdateWlanState, bSendRet: TRUE",
                                             UpdateEntry(3, 1), L"Vesquin in OnStop", L"Cannot read device!"}));
  EXPECT_EQ(winsim::device::Ioctls().size(), 2u);
}

TEST_F(ServiceSourceTest, AStaleResumeEndsTheNextNotReadyWaitAtOnce) {
  StartAndWaitForFirstRead();
  EXPECT_EQ(winsim::scm::SendControl(SERVICE_CONTROL_POWEREVENT, PBT_APMRESUMEAUTOMATIC), static_cast<DWORD>(NO_ERROR));
  winsim::device::QueueError(ERROR_NOT_READY);
  ASSERT_TRUE(winsim::eventlog::WaitForMessage(L"Device not ready!, Wait resume event end, call update wlan state"));
  ASSERT_TRUE(winsim::device::WaitForPendingRead());
  EXPECT_EQ(winsim::Sleeps(), std::vector<DWORD>{});
  // The flag was taken back: a second not-ready read waits the full time.
  winsim::device::QueueError(ERROR_NOT_READY);
  ASSERT_TRUE(
      winsim::eventlog::WaitForMessage(L"Device not ready!, Wait resume event end, don't call update wlan state"));
  ASSERT_TRUE(winsim::device::WaitForPendingRead());
  EXPECT_EQ(winsim::Sleeps(), std::vector<DWORD>(15, 1000));
  Stop();
  EndAndCheck();
  EXPECT_EQ(winsim::device::Ioctls().size(), 2u);
}

struct MissingDeviceCase {
  const char* name;
  bool interfaceListed;
  std::string console;
};
void PrintTo(const MissingDeviceCase& c, std::ostream* out) { *out << c.name; }

class ServiceSourceMissingDeviceTest : public ServiceSourceOnAnEmptyMachineTest,
                                       public testing::WithParamInterface<MissingDeviceCase> {};

TEST_P(ServiceSourceMissingDeviceTest, WithoutADeviceTheServiceNeverRunsAndStopsCleanly) {
  const MissingDeviceCase& c = GetParam();
  if (c.interfaceListed) winsim::setupapi::AddInterface(GUID_DEVINTERFACE_RADIO_SWITCH, kDevicePath);
  Start();
  EndAndCheck();
  EXPECT_EQ(StatesAndExitCodes(),
            (std::vector<std::pair<DWORD, DWORD>>{{SERVICE_START_PENDING, 0}, {SERVICE_STOPPED, 0}}));
  EXPECT_EQ(LoggedEntries(), (std::vector<LoggedEntry>{Info(L"Vesquin in OnStart"), Info(L"Cannot open device!")}));
  EXPECT_EQ(winsim::ConsoleText(), c.console);
  EXPECT_EQ(winsim::device::Opens().size(), c.interfaceListed ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Devices, ServiceSourceMissingDeviceTest,
                         testing::Values(MissingDeviceCase{"NoInterfaceOfTheClass", false,
                                                           "SetupDiEnumDeviceInterfaces failed.\n"},
                                         MissingDeviceCase{"InterfaceListedButTheDeviceDoesNotOpen", true, ""}),
                         CaseName());

TEST_F(ServiceSourceOnAnEmptyMachineTest, OnlyTheFirstOfSeveralDevicesIsOpened) {
  const std::wstring second = L"\\\\?\\root#ulvo_switch#0001#{248801f3-19f5-472c-a8ae-36085db2c0a5}";
  winsim::setupapi::AddInterface(GUID_DEVINTERFACE_RADIO_SWITCH, kDevicePath);
  winsim::setupapi::AddInterface(GUID_DEVINTERFACE_RADIO_SWITCH, second);
  winsim::device::Install(kDevicePath);
  winsim::device::Install(second);
  StartAndWaitForFirstRead();
  Stop();
  EndAndCheck();
  auto opens = winsim::device::Opens();
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].path, kDevicePath);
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

TEST_F(ServiceSourceTest, AStopDuringTheNotReadyWaitEndsTheLoopWithinASecond) {
  StartAndWaitForFirstRead();
  winsim::OnSleep([](unsigned index, DWORD) {
    if (index == 2) winsim::scm::SendControl(SERVICE_CONTROL_STOP);
  });
  winsim::device::QueueError(ERROR_NOT_READY);
  EndAndCheck();
  EXPECT_EQ(winsim::Sleeps(), (std::vector<DWORD>{1000, 1000}));
  EXPECT_EQ(ReportedStates(), (std::vector<ReportedState>{kStartPending, kRunning, kStopPending, kStopped}));
  std::vector<LoggedEntry> expected = StartEntries();
  for (const wchar_t* m : {L"Device not ready!, Wait resume event", L"Vesquin in OnStop", L"Cannot read device!"}) {
    expected.push_back(Info(m));
  }
  EXPECT_EQ(LoggedEntries(), expected);
  EXPECT_EQ(winsim::device::Reads(), 1u);
}

TEST_F(ServiceSourceTest, AStopJustBeforeTheNextReadIsNotLost) {
  // The stop is handled while the loop is already on its way into the next read: a
  // cancel issued now would find no request to cancel.
  winsim::device::OnReadStart([](unsigned read) {
    if (read == 2) winsim::scm::SendControl(SERVICE_CONTROL_STOP);
  });
  StartAndWaitForFirstRead();
  winsim::device::QueueValue(1);
  EndAndCheck();
  EXPECT_EQ(winsim::device::Reads(), 2u);
  std::vector<LoggedEntry> expected = StartEntries();
  expected.push_back(Info(UpdateEntry(1, 1)));
  auto entries = LoggedEntries();
  // The worker may log its part at any point after the update entry.
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [](const LoggedEntry& e) { return e.message.rfind(L"ProcessHotkeyPressed", 0) == 0; }),
                entries.end());
  expected.push_back(Info(L"Vesquin in OnStop"));
  expected.push_back(Info(L"Cannot read device!"));
  EXPECT_EQ(entries, expected);
}

TEST_F(ServiceSourceTest, AStopWhileARequestIsAppliedLetsItFinishAndDropsTheRest) {
  winsim::wlan::OnSetInterface([] {
    // Hold the first set until the loop has queued the two requests behind it.
    if (winsim::wlan::SetCalls().empty()) {
      EXPECT_TRUE(winsim::eventlog::WaitForMessage(UpdateEntry(0, 0), 2));
      winsim::scm::SendControl(SERVICE_CONTROL_STOP);
    }
  });
  StartAndWaitForFirstRead();
  winsim::device::QueueValue(0);
  winsim::device::QueueValue(1);
  winsim::device::QueueValue(0);
  EndAndCheck();
  EXPECT_EQ(MessagesStartingWith(L"ProcessHotkeyPressed"),
            std::vector<std::wstring>{L"ProcessHotkeyPressed, state: 0"});
  EXPECT_EQ(winsim::wlan::SetCalls().size(), 1u);
  EXPECT_EQ(Radio(), dot11_radio_state_off);
  EXPECT_TRUE(winsim::eventlog::WaitForMessage(L"Wlan state is OFF"));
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

struct DeviceFailureCase {
  const char* name;
  bool shortRead;
};
void PrintTo(const DeviceFailureCase& c, std::ostream* out) { *out << c.name; }

class ServiceSourceDeviceFailureTest : public ServiceSourceTest,
                                       public testing::WithParamInterface<DeviceFailureCase> {};

TEST_P(ServiceSourceDeviceFailureTest, ADeviceFailureWithoutAStopEndsTheServiceAndItsWorker) {
  const DeviceFailureCase& c = GetParam();
  StartAndWaitForFirstRead();
  c.shortRead ? winsim::device::QueueValue(1, 2) : winsim::device::QueueError(ERROR_GEN_FAILURE);
  EndAndCheck();
  EXPECT_EQ(StatesAndExitCodes(), (std::vector<std::pair<DWORD, DWORD>>{
                                      {SERVICE_START_PENDING, 0}, {SERVICE_RUNNING, 0}, {SERVICE_STOPPED, 0}}));
  std::vector<LoggedEntry> expected = StartEntries();
  expected.push_back(Info(L"Cannot read device!"));
  EXPECT_EQ(LoggedEntries(), expected);
  EXPECT_EQ(winsim::device::Reads(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Reads, ServiceSourceDeviceFailureTest,
                         testing::Values(DeviceFailureCase{"ReadError", false},
                                         DeviceFailureCase{"ReadOfTwoBytes", true}),
                         CaseName());

TEST_F(ServiceSourceTest, AFailedWorkerWaitIsLoggedAndEndsOnlyTheWorker) {
  // The worker's wait for the first request is the first single-object wait of the run.
  winsim::FailCall("WaitForSingleObject", ERROR_INVALID_HANDLE);
  StartAndWaitForFirstRead();
  ASSERT_TRUE(winsim::eventlog::WaitForMessage(L"WaitForSingleObject failed w/err 0x00000006"));
  winsim::device::QueueValue(0);
  ASSERT_TRUE(winsim::device::WaitForReads(2));
  ASSERT_TRUE(winsim::device::WaitForPendingRead());
  Stop();
  EndAndCheck();
  EXPECT_EQ(MessagesStartingWith(L"ProcessHotkeyPressed"), std::vector<std::wstring>{});
  EXPECT_EQ(Radio(), dot11_radio_state_on);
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

TEST_F(ServiceSourceTest, AStraySignalOfTheReadsEventIsNotTakenForItsCompletion) {
  StartAndWaitForFirstRead();
  // Signalled without a completion: the loop must look, find the read still pending and
  // wait on, for the value that completes it and then for the stop.
  ASSERT_TRUE(winsim::device::SignalWithoutCompleting());
  winsim::device::QueueValue(1);
  ASSERT_TRUE(winsim::device::WaitForReads(2));
  ASSERT_TRUE(winsim::device::WaitForPendingRead());
  ASSERT_TRUE(winsim::device::SignalWithoutCompleting());
  Stop();
  EndAndCheck();

  EXPECT_EQ(ReportedStates(), (std::vector<ReportedState>{kStartPending, kRunning, kStopPending, kStopped}));
  std::vector<LoggedEntry> expected = StartEntries();
  for (const std::wstring& m :
       {UpdateEntry(1, 1), std::wstring(L"Vesquin in OnStop"), std::wstring(L"Cannot read device!")}) {
    expected.push_back(Info(m));
  }
  auto entries = LoggedEntries();
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [](const LoggedEntry& e) { return e.message.rfind(L"ProcessHotkeyPressed", 0) == 0; }),
                entries.end());
  EXPECT_EQ(entries, expected);
  EXPECT_EQ(winsim::device::Reads(), 2u);
  EXPECT_EQ(winsim::device::CancelledRequests(), 1u);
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

// A resume left over from before and a stop that arrives as the not-ready wait begins:
// the stop wins, and the device is asked for nothing more.
TEST_F(ServiceSourceTest, AStaleResumeDoesNotOutweighAStopInTheNotReadyWait) {
  StartAndWaitForFirstRead();
  EXPECT_EQ(winsim::scm::SendControl(SERVICE_CONTROL_POWEREVENT, PBT_APMRESUMEAUTOMATIC), static_cast<DWORD>(NO_ERROR));
  winsim::eventlog::OnEntry([](const std::wstring& message) {
    if (message == L"Device not ready!, Wait resume event") winsim::scm::SendControl(SERVICE_CONTROL_STOP);
  });
  winsim::device::QueueError(ERROR_NOT_READY);
  EndAndCheck();

  EXPECT_EQ(ReportedStates(), (std::vector<ReportedState>{kStartPending, kRunning, kStopPending, kStopped}));
  std::vector<LoggedEntry> expected = StartEntries();
  for (const wchar_t* m :
       {L"OnSystemResume", L"Device not ready!, Wait resume event", L"Vesquin in OnStop", L"Cannot read device!"}) {
    expected.push_back(Info(m));
  }
  EXPECT_EQ(LoggedEntries(), expected);
  EXPECT_EQ(winsim::device::Ioctls().size(), 1u);
  EXPECT_EQ(winsim::Sleeps(), std::vector<DWORD>{});
}

// A driver that never ends a cancelled read: a stop or a shutdown still ends the loop
// once the bounded wait after the cancel has run out, with the entries and reports of
// any stop. The read still writes into its memory when the device finally completes it,
// after the service object is gone; that memory is the process's, not the object's or
// the loop's (ASan shows any write into freed memory).
struct UnendedCancelCase {
  const char* name;
  DWORD control;
  std::vector<ReportedState> reports;
  std::vector<std::wstring> controlEntries;
};
void PrintTo(const UnendedCancelCase& c, std::ostream* out) { *out << c.name; }

class ServiceSourceUnendedCancelTest : public ServiceSourceTest,
                                       public testing::WithParamInterface<UnendedCancelCase> {};

TEST_P(ServiceSourceUnendedCancelTest, ACancelledReadTheDriverNeverEndsDelaysTheStopOnlyByTheBound) {
  const UnendedCancelCase& c = GetParam();
  winsim::device::IgnoreCancels();
  StartAndWaitForFirstRead();
  const std::vector<DWORD> timeoutsBefore = winsim::WaitTimeouts();
  EXPECT_EQ(winsim::scm::SendControl(c.control), static_cast<DWORD>(NO_ERROR));
  m_harness->Join();
  // The only bounded wait after the control is the one for the cancelled read, and it
  // ends with room for the loop's one-second sleep inside the shutdown's wait hint.
  std::vector<DWORD> timeouts = winsim::WaitTimeouts();
  timeouts.erase(timeouts.begin(), timeouts.begin() + static_cast<std::ptrdiff_t>(timeoutsBefore.size()));
  ASSERT_EQ(timeouts.size(), 1u);
  EXPECT_GT(timeouts[0], 0u);
  EXPECT_LE(timeouts[0] + 1000, ShutdownPending(0).waitHint);
  m_harness.reset();
  m_service.reset();

  EXPECT_EQ(winsim::device::IgnoredCancels(), 1u);
  EXPECT_EQ(winsim::device::CancelledRequests(), 0u);
  ASSERT_TRUE(winsim::device::HasPendingRequest());
  // The device ends the read at last, into the memory the loop gave it.
  winsim::device::QueueValue(3);
  EXPECT_FALSE(winsim::device::HasPendingRequest());

  EXPECT_EQ(WithCheckPointsOf(ReportedStates(), c.reports), c.reports);
  std::vector<LoggedEntry> expected = StartEntries();
  for (const std::wstring& m : c.controlEntries) expected.push_back(Info(m));
  expected.push_back(Info(L"Cannot read device!"));
  EXPECT_EQ(LoggedEntries(), expected);
  EXPECT_EQ(winsim::device::Reads(), 1u);
  ExpectNothingHeldAndNoFaults();
}

INSTANTIATE_TEST_SUITE_P(Controls, ServiceSourceUnendedCancelTest,
                         testing::Values(UnendedCancelCase{"Stop",
                                                           SERVICE_CONTROL_STOP,
                                                           {kStartPending, kRunning, kStopPending, kStopped},
                                                           kStopEntries},
                                         UnendedCancelCase{"Shutdown",
                                                           SERVICE_CONTROL_SHUTDOWN,
                                                           {kStartPending, kRunning, ShutdownPending(2), kStopped},
                                                           kShutdownEntries}),
                         CaseName());

}  // namespace
