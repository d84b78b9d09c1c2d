// The switch path, from a value that completes a pending device read to the radio-state
// set call, through the real queue and worker of the service, for one change at a time
// (latency) and for a burst (throughput). The path wakes two threads: the completion
// wakes the service thread, whose request wakes the worker. Baselines measured in the
// same run put the figures in proportion: bare condition-variable hand-offs over one hop
// (A to B) and over two (A to B to C), and a direct call of the WLAN controller.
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

// Counts the set calls that the worker makes, with the time of the last one.
class SetCallClock {
 public:
  void Record() {
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_count;
    m_last = Clock::now();
    m_changed.notify_all();
  }
  // Waits until `count` set calls were made; gives the time of the last.
  Clock::time_point WaitFor(size_t count) {
    std::unique_lock<std::mutex> guard(m_lock);
    m_changed.wait(guard, [&] { return m_count >= count; });
    return m_last;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  size_t m_count = 0;
  Clock::time_point m_last;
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
    // The clock starts once the read is pending: the value completes it, as the device's
    // does.
    winsim::device::WaitForPendingRead();
    Clock::time_point delivered = Clock::now();
    winsim::device::QueueValue(RunningService::ValueFor(change));
    double latency = Microseconds(delivered, clock.WaitFor(++change));
    latencies.push_back(latency);
    state.SetIterationTime(latency / 1e6);
  }
  ReportLatencies(state, latencies);
}
BENCHMARK(BM_SwitchChangeOneAtATime)->UseManualTime();

// Changes delivered as fast as they come, the first into a pending read: the reader
// outruns the worker, so what counts is how many changes a second the path applies.
void BM_SwitchChangeBurst(benchmark::State& state) {
  const auto changes = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    SetCallClock clock;
    RunningService service(clock);
    winsim::device::WaitForPendingRead();
    Clock::time_point started = Clock::now();
    for (size_t i = 0; i < changes; ++i) winsim::device::QueueValue(RunningService::ValueFor(i));
    Clock::time_point finished = clock.WaitFor(changes);
    state.SetIterationTime(std::chrono::duration<double>(finished - started).count());
  }
  state.counters["changes_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * changes), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SwitchChangeBurst)->Arg(100000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Hand-offs over condition variables, each hop one waiting thread woken by the one
// before it: the least that waking one thread (and, over two hops, two threads in a row)
// can cost on this machine.
class HandOffChain {
 public:
  explicit HandOffChain(size_t hops) : m_stages(hops) {
    for (size_t i = 0; i < hops; ++i) m_threads.emplace_back([this, i] { Relay(i); });
  }
  ~HandOffChain() {
    for (Stage& stage : m_stages) {
      std::lock_guard<std::mutex> guard(stage.lock);
      stage.done = true;
      stage.changed.notify_all();
    }
    for (std::thread& t : m_threads) t.join();
  }
  // Sends one token from the calling thread; returns the time the last stage took it.
  Clock::time_point Send() {
    const size_t token = ++m_sent;
    Pass(0);
    Stage& last = m_stages.back();
    std::unique_lock<std::mutex> guard(last.lock);
    last.changed.wait(guard, [&] { return last.taken >= token; });
    return last.takenAt;
  }

 private:
  struct Stage {
    std::mutex lock;
    std::condition_variable changed;
    size_t sent = 0;
    size_t taken = 0;
    bool done = false;
    Clock::time_point takenAt;
  };

  void Pass(size_t stage) {
    std::lock_guard<std::mutex> guard(m_stages[stage].lock);
    ++m_stages[stage].sent;
    m_stages[stage].changed.notify_all();
  }

  void Relay(size_t index) {
    Stage& stage = m_stages[index];
    std::unique_lock<std::mutex> guard(stage.lock);
    for (;;) {
      stage.changed.wait(guard, [&] { return stage.done || stage.taken < stage.sent; });
      if (stage.done) return;
      ++stage.taken;
      stage.takenAt = Clock::now();
      if (index + 1 < m_stages.size()) {
        guard.unlock();
        Pass(index + 1);
        guard.lock();
      } else {
        stage.changed.notify_all();
      }
    }
  }

  std::vector<Stage> m_stages;
  std::vector<std::thread> m_threads;
  size_t m_sent = 0;
};

void BM_HandOff(benchmark::State& state) {
  HandOffChain chain(static_cast<size_t>(state.range(0)));
  std::vector<double> latencies;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    double latency = Microseconds(start, chain.Send());
    latencies.push_back(latency);
    state.SetIterationTime(latency / 1e6);
  }
  ReportLatencies(state, latencies);
}
BENCHMARK(BM_HandOff)->ArgName("hops")->Arg(1)->Arg(2)->UseManualTime();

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
