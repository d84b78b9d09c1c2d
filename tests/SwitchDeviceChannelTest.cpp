// The switch device channel, run as the service runs it (inside the start operation, on
// the service thread) against the simulated switch device: how it opens the device, the
// answers to the status request, the not-ready wait with and without a resume, a missing
// device, failed and short reads, a stray wake-up, stops at each point of the loop, and a
// driver that never ends a cancelled read; each with its reports and entries, the device
// closed and nothing left pending.
#include <algorithm>
#include <iterator>

#include <winioctl.h>

#include "CaseName.h"
#include "ServiceSourceFixture.h"

namespace {

class SwitchDeviceChannelTest : public ServiceSourceTest {};
class SwitchDeviceChannelOnAnEmptyMachineTest : public ServiceSourceOnAnEmptyMachineTest {};

TEST_F(SwitchDeviceChannelTest, OpensTheDeviceForSharedReadingAndReportsRunningOnce) {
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

class SwitchDeviceChannelStatusAnswerTest : public SwitchDeviceChannelTest,
                                            public testing::WithParamInterface<StatusAnswerCase> {};

TEST_P(SwitchDeviceChannelStatusAnswerTest, TheStatusAnswerDecidesWhetherARequestIsQueued) {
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
    Answers, SwitchDeviceChannelStatusAnswerTest,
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

TEST_F(SwitchDeviceChannelTest, NotReadyWithoutResumeWaitsFifteenSecondsAndReadsOn) {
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

TEST_F(SwitchDeviceChannelTest, NotReadyWithAResumeDuringTheWaitAsksTheDeviceAgain) {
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

TEST_F(SwitchDeviceChannelTest, AStaleResumeEndsTheNextNotReadyWaitAtOnce) {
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

class SwitchDeviceChannelMissingDeviceTest : public SwitchDeviceChannelOnAnEmptyMachineTest,
                                             public testing::WithParamInterface<MissingDeviceCase> {};

TEST_P(SwitchDeviceChannelMissingDeviceTest, WithoutADeviceTheServiceNeverRunsAndStopsCleanly) {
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

INSTANTIATE_TEST_SUITE_P(Devices, SwitchDeviceChannelMissingDeviceTest,
                         testing::Values(MissingDeviceCase{"NoInterfaceOfTheClass", false,
                                                           "SetupDiEnumDeviceInterfaces failed.\n"},
                                         MissingDeviceCase{"InterfaceListedButTheDeviceDoesNotOpen", true, ""}),
                         CaseName());

TEST_F(SwitchDeviceChannelOnAnEmptyMachineTest, OnlyTheFirstOfSeveralDevicesIsOpened) {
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

TEST_F(SwitchDeviceChannelTest, AStopDuringTheNotReadyWaitEndsTheLoopWithinASecond) {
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

TEST_F(SwitchDeviceChannelTest, AStopJustBeforeTheNextReadIsNotLost) {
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

struct DeviceFailureCase {
  const char* name;
  bool shortRead;
};
void PrintTo(const DeviceFailureCase& c, std::ostream* out) { *out << c.name; }

class SwitchDeviceChannelDeviceFailureTest : public SwitchDeviceChannelTest,
                                             public testing::WithParamInterface<DeviceFailureCase> {};

TEST_P(SwitchDeviceChannelDeviceFailureTest, ADeviceFailureWithoutAStopEndsTheServiceAndItsWorker) {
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

INSTANTIATE_TEST_SUITE_P(Reads, SwitchDeviceChannelDeviceFailureTest,
                         testing::Values(DeviceFailureCase{"ReadError", false},
                                         DeviceFailureCase{"ReadOfTwoBytes", true}),
                         CaseName());

TEST_F(SwitchDeviceChannelTest, AStraySignalOfTheReadsEventIsNotTakenForItsCompletion) {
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

// A resume left over from before and a stop that arrives as the not-ready wait begins:
// the stop wins, and the device is asked for nothing more.
TEST_F(SwitchDeviceChannelTest, AStaleResumeDoesNotOutweighAStopInTheNotReadyWait) {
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

class SwitchDeviceChannelUnendedCancelTest : public SwitchDeviceChannelTest,
                                             public testing::WithParamInterface<UnendedCancelCase> {};

TEST_P(SwitchDeviceChannelUnendedCancelTest, ACancelledReadTheDriverNeverEndsDelaysTheStopOnlyByTheBound) {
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

INSTANTIATE_TEST_SUITE_P(Controls, SwitchDeviceChannelUnendedCancelTest,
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
