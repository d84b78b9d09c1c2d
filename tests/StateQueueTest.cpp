// The state queue with its worker thread: requests applied in queue order, one at a time,
// on the worker alone; a stop lets the request being applied finish and drops the rest;
// no wake-up lost between the producer and the worker's wait; the worker waited for and
// its handle closed. First on its own, with the WLAN radio controller behind it; then as
// the service runs it.
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ServiceSourceFixture.h"
#include "StateQueue.h"
#include "StopRequest.h"
#include "WlanRadioController.h"

namespace {

// The queue as the service object makes it, and what it uses.
struct QueueUnderTest {
  CServiceEventLog eventLog{L"Tolmaric"};
  CStopRequest stopRequest;
  CWlanRadioController radios{eventLog, stopRequest};
  CStateQueue queue{eventLog, stopRequest, radios};
};

std::wstring Applied(DWORD state) { return L"ProcessHotkeyPressed, state: " + std::to_wstring(state); }

// One WLAN interface whose radio is on; airplane mode is not set.
class StateQueueTest : public WinsimTest {
 protected:
  void SetUp() override {
    WinsimTest::SetUp();
    m_wlan = winsim::wlan::AddInterface({{dot11_radio_state_on, dot11_radio_state_on}});
    m_objects = std::make_unique<QueueUnderTest>();
    m_objects->queue.CreateStateEvent();
  }

  CStateQueue& Queue() { return m_objects->queue; }

  // Stops the worker as the service does (the flag, then the end) and releases the objects.
  void StopAndRelease() {
    m_objects->stopRequest.Request();
    Queue().EndWorker();
    EXPECT_EQ(winsim::LiveCount(winsim::resource::kThread), 0);
    m_objects.reset();
    ExpectNothingHeldAndNoFaults();
  }

  DOT11_RADIO_STATE Radio() const { return winsim::wlan::InterfacePhys(m_wlan).at(0).software; }

  GUID m_wlan{};
  std::unique_ptr<QueueUnderTest> m_objects;
};

TEST_F(StateQueueTest, RequestsQueuedBeforeTheWorkerRunsAreAppliedInOrderOnTheWorkerAlone) {
  Queue().Append(0);
  Queue().Append(1);
  Queue().Append(0);
  Queue().StartWorker();
  ASSERT_TRUE(winsim::eventlog::WaitForMessage(L"Wlan state is OFF", 2));
  StopAndRelease();

  EXPECT_EQ(winsim::eventlog::Messages(),
            (std::vector<std::wstring>{Applied(0), L"Wlan state is OFF", Applied(1), L"Wlan state is ON", Applied(0),
                                       L"Wlan state is OFF"}));
  EXPECT_EQ(Radio(), dot11_radio_state_off);
  const auto entries = winsim::eventlog::Entries();
  for (const auto& e : entries) {
    EXPECT_EQ(e.threadId, entries.front().threadId);
    EXPECT_NE(e.threadId, GetCurrentThreadId());
  }
}

TEST_F(StateQueueTest, AStopDuringARequestLetsItFinishAndDropsTheQueuedRest) {
  winsim::wlan::OnSetInterface([this] {
    if (winsim::wlan::SetCalls().empty()) m_objects->stopRequest.Request();
  });
  Queue().Append(0);
  Queue().Append(1);
  Queue().Append(0);
  Queue().StartWorker();
  ASSERT_TRUE(winsim::eventlog::WaitForMessage(L"Wlan state is OFF"));
  StopAndRelease();

  EXPECT_EQ(winsim::eventlog::Messages(), (std::vector<std::wstring>{Applied(0), L"Wlan state is OFF"}));
  EXPECT_EQ(winsim::wlan::SetCalls().size(), 1u);
}

TEST_F(StateQueueTest, AWorkerThatWaitsForItsFirstRequestEndsWithoutApplyingAny) {
  Queue().StartWorker();
  StopAndRelease();
  EXPECT_EQ(winsim::eventlog::Messages(), std::vector<std::wstring>{});
  EXPECT_EQ(winsim::wlan::SetCalls().size(), 0u);
}

// The producer appends at random moments against the worker's reset, test and wait: a
// request appended just after the worker found the queue empty must still wake it, so
// every request is applied, in order, and the worker never sleeps on a request.
TEST_F(StateQueueTest, NoWakeUpIsLostBetweenTheProducerAndTheWorkersWait) {
  const unsigned kRequests = 400;
  std::mt19937 random(20261220);
  Queue().StartWorker();
  std::vector<std::wstring> expected;
  for (unsigned i = 0; i < kRequests; ++i) {
    const DWORD state = i % 2;
    if (random() % 2) std::this_thread::yield();
    Queue().Append(state);
    expected.push_back(Applied(state));
    expected.push_back(state ? L"Wlan state is ON" : L"Wlan state is OFF");
  }
  const bool allApplied = winsim::eventlog::WaitForMessage(Applied(1), kRequests / 2) &&
                          winsim::eventlog::WaitForMessage(L"Wlan state is ON", kRequests / 2);
  StopAndRelease();
  EXPECT_TRUE(allApplied);
  EXPECT_EQ(winsim::eventlog::Messages(), expected);
}

class StateQueueInTheServiceTest : public ServiceSourceTest {};

TEST_F(StateQueueInTheServiceTest, AStopWhileARequestIsAppliedLetsItFinishAndDropsTheRest) {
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

TEST_F(StateQueueInTheServiceTest, AFailedWorkerWaitIsLoggedAndEndsOnlyTheWorker) {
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
}  // namespace
