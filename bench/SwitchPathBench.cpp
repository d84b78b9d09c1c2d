// The switch path, from a completed device read to the radio-state set call, through the
// real queue and worker of the service, for one change at a time and for a burst. Two
// baselines measured in the same run put the figures in proportion: a bare
// condition-variable hand-off between two threads, and a direct call of the WLAN
// controller on the calling thread.
#include <benchmark/benchmark.h>

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "RadioSwitchDevice.h"
#include "ServiceHarness.h"
#include "ServiceSource.h"
#include "winsim/control.h"
#include "winsim/control_device.h"
#include "winsim/control_setupapi.h"
#include "winsim/control_wlan.h"

namespace {

using Clock = std::chrono::steady_clock;

const wchar_t kDevicePath[] = L"\\\\?\\root#ulvo_switch#0000#{248801f3-19f5-472c-a8ae-36085db2c0a5}";

void ReportLatencies(benchmark::State& state, std::vector<double> microseconds) {
  if (microseconds.empty()) return;
  std::sort(microseconds.begin(), microseconds.end());
  state.counters["median_us"] = microseconds[microseconds.size() / 2];
  state.counters["p99_us"] = microseconds[std::min(microseconds.size() - 1, microseconds.size() * 99 / 100)];
}

double Microseconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::micro>(to - from).count();
}

// Counts the set calls that the worker makes, with the time of each.
class SetCallClock {
 public:
  void Record() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_times.push_back(Clock::now());
    m_changed.notify_all();
  }
  void WaitFor(size_t count) {
    std::unique_lock<std::mutex> guard(m_lock);
    m_changed.wait(guard, [&] { return m_times.size() >= count; });
  }
  std::vector<Clock::time_point> Times() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_times;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<Clock::time_point> m_times;
};

// A running service on the simulated device, with one WLAN adapter whose radio every
// alternating switch value flips, so every change ends in exactly one set call.
class RunningService {
 public:
  explicit RunningService(SetCallClock& clock) {
    winsim::Reset();
    winsim::SetConsoleRecording(false);
    winsim::eventlog::SetRecording(false);
    winsim::setupapi::AddInterface(GUID_DEVINTERFACE_RADIO_SWITCH, kDevicePath);
    winsim::device::Install(kDevicePath);
    winsim::wlan::AddInterface({{dot11_radio_state_on, dot11_radio_state_on}});
    winsim::wlan::OnSetInterface([&clock] { clock.Record(); });
    m_service = std::make_unique<CServiceSource>();
    m_harness = std::make_unique<ServiceHarness>(*m_service);
    winsim::device::WaitForPendingRead();
  }
  ~RunningService() {
    winsim::scm::SendControl(SERVICE_CONTROL_STOP);
    m_harness.reset();
    m_service.reset();
    winsim::Reset();
  }
  // Off first: the radio starts on.
  static DWORD ValueFor(size_t change) { return change % 2 == 0 ? 0 : 1; }

 private:
  std::unique_ptr<CServiceSource> m_service;
  std::unique_ptr<ServiceHarness> m_harness;
};

void BM_SwitchChangeOneAtATime(benchmark::State& state) {
  SetCallClock clock;
  RunningService service(clock);
  std::vector<double> latencies;
  size_t change = 0;
  for (auto _ : state) {
    Clock::time_point delivered = Clock::now();
    winsim::device::QueueValue(RunningService::ValueFor(change));
    clock.WaitFor(++change);
    latencies.push_back(Microseconds(delivered, clock.Times().back()));
  }
  ReportLatencies(state, latencies);
}
BENCHMARK(BM_SwitchChangeOneAtATime)->UseRealTime();

void BM_SwitchChangeBurst(benchmark::State& state) {
  const auto changes = static_cast<size_t>(state.range(0));
  std::vector<double> latencies;
  for (auto _ : state) {
    SetCallClock clock;
    RunningService service(clock);
    std::vector<Clock::time_point> delivered;
    delivered.reserve(changes);
    for (size_t i = 0; i < changes; ++i) {
      delivered.push_back(Clock::now());
      winsim::device::QueueValue(RunningService::ValueFor(i));
    }
    clock.WaitFor(changes);
    std::vector<Clock::time_point> applied = clock.Times();
    for (size_t i = 0; i < changes; ++i) latencies.push_back(Microseconds(delivered[i], applied[i]));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * changes));
  ReportLatencies(state, latencies);
}
BENCHMARK(BM_SwitchChangeBurst)->Arg(100000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The least any hand-off from the reading thread to a worker can cost here.
void BM_ConditionVariableHandOff(benchmark::State& state) {
  std::mutex lock;
  std::condition_variable changed;
  size_t sent = 0;
  size_t received = 0;
  Clock::time_point receivedAt;
  bool done = false;
  std::thread worker([&] {
    std::unique_lock<std::mutex> guard(lock);
    while (!done) {
      changed.wait(guard, [&] { return done || received < sent; });
      if (received < sent) {
        ++received;
        receivedAt = Clock::now();
        changed.notify_all();
      }
    }
  });
  std::vector<double> latencies;
  for (auto _ : state) {
    std::unique_lock<std::mutex> guard(lock);
    Clock::time_point start = Clock::now();
    ++sent;
    changed.notify_all();
    changed.wait(guard, [&] { return received == sent; });
    latencies.push_back(Microseconds(start, receivedAt));
  }
  {
    std::lock_guard<std::mutex> guard(lock);
    done = true;
  }
  changed.notify_all();
  worker.join();
  ReportLatencies(state, latencies);
}
BENCHMARK(BM_ConditionVariableHandOff)->UseRealTime();

// The WLAN controller's own cost per request, with no queue or thread in between.
void BM_DirectWlanControllerCall(benchmark::State& state) {
  SetCallClock clock;
  winsim::Reset();
  winsim::SetConsoleRecording(false);
  winsim::eventlog::SetRecording(false);
  winsim::wlan::AddInterface({{dot11_radio_state_on, dot11_radio_state_on}});
  CServiceSource service;
  std::vector<double> latencies;
  size_t change = 0;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    service.ProcessHotkeyPressed(RunningService::ValueFor(change++));
    latencies.push_back(Microseconds(start, Clock::now()));
  }
  ReportLatencies(state, latencies);
}
BENCHMARK(BM_DirectWlanControllerCall)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
