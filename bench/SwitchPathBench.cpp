// The switch path, from a value that completes a pending device read to the radio-state
// set call, through the real queue and worker of the service, for one change at a time
// (latency) and for a burst (throughput). The path wakes two threads: the completion
// wakes the service thread, whose request wakes the worker. Baselines measured in the
// same run put the figures in proportion: bare condition-variable hand-offs over one hop
// (A to B) and over two (A to B to C), the same two hops over winsim's events, and a
// direct call of the WLAN controller. The two-hop hand-off is the path's floor: the same
// two wake-ups, each as cheap as a wake-up can be, with no work in between; the path and
// that floor are also measured in turns, so that both see the same load of the machine,
// and compared as a ratio and as the path's excess in microseconds.
// Every thread of a chain has a CPU of its own, the same for the path and for the
// hand-offs (see ThreadPinning.h).
#include <benchmark/benchmark.h>

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RadioSwitchDevice.h"
#include "ServiceHarness.h"
#include "ServiceSource.h"
#include "ThreadPinning.h"
#include "winsim/control.h"
#include "winsim/control_device.h"
#include "winsim/control_setupapi.h"
#include "winsim/control_wlan.h"

namespace {

using Clock = std::chrono::steady_clock;

const wchar_t kDevicePath[] = L"\\\\?\\root#ulvo_switch#0000#{248801f3-19f5-472c-a8ae-36085db2c0a5}";

// The roles of the threads that a change passes through (see ThreadPinning.h).
enum Role : unsigned { kDelivering = 0, kFirstHop = 1, kSecondHop = 2, kRoles = 3 };

// Changes made before the clock starts, so that every thread of a chain runs on its own
// CPU and the code and data of the chain are warm.
const size_t kWarmUpChanges = 16;

double Microseconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::micro>(to - from).count();
}

double Percentile(const std::vector<double>& sorted, size_t percent) {
  return sorted[std::min(sorted.size() - 1, sorted.size() * percent / 100)];
}

// Min, p25, median and p99 of latencies in microseconds, as counters named with `prefix`.
void ReportLatencies(benchmark::State& state, std::vector<double> microseconds, const std::string& prefix = "") {
  if (microseconds.empty()) return;
  std::sort(microseconds.begin(), microseconds.end());
  state.counters[prefix + "min_us"] = microseconds.front();
  state.counters[prefix + "p25_us"] = Percentile(microseconds, 25);
  state.counters[prefix + "median_us"] = Percentile(microseconds, 50);
  state.counters[prefix + "p99_us"] = Percentile(microseconds, 99);
}

// Counts the set calls that the worker makes, with the time of the last one. The waiting
// thread is woken after the lock is released, as in the hand-offs.
class SetCallClock {
 public:
  void Record() {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      ++m_count;
      m_last = Clock::now();
    }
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
// alternating switch value flips, so every change ends in exactly one set call. The
// thread that reads the device (the service thread) and the one that sets the radio (the
// worker) pin themselves to their CPUs at their first read and set call.
class RunningService {
 public:
  RunningService() {
    winsim::Reset();
    winsim::SetConsoleRecording(false);
    winsim::eventlog::SetRecording(false);
    winsim::setupapi::AddInterface(GUID_DEVINTERFACE_RADIO_SWITCH, kDevicePath);
    winsim::device::Install(kDevicePath);
    winsim::device::OnReadStart([](unsigned) { bench::PinThisThread(kFirstHop); });
    winsim::wlan::AddInterface({{dot11_radio_state_on, dot11_radio_state_on}});
    winsim::wlan::OnSetInterface([this] {
      m_setCalls.Record();
      bench::PinThisThread(kSecondHop);
    });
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
  RunningService(const RunningService&) = delete;
  RunningService& operator=(const RunningService&) = delete;

  // One change, once the read is pending: the value completes it, as the device's does.
  // Returns the microseconds from the delivery to the set call.
  double Next() {
    winsim::device::WaitForPendingRead();
    Clock::time_point delivered = Clock::now();
    winsim::device::QueueValue(ValueFor(m_changes));
    return Microseconds(delivered, m_setCalls.WaitFor(++m_changes));
  }
  // `changes` values delivered as fast as they come, the first into the pending read;
  // returns the seconds until the last set call.
  double Burst(size_t changes) {
    winsim::device::WaitForPendingRead();
    Clock::time_point started = Clock::now();
    for (size_t i = 0; i < changes; ++i) winsim::device::QueueValue(ValueFor(m_changes + i));
    m_changes += changes;
    return std::chrono::duration<double>(m_setCalls.WaitFor(m_changes) - started).count();
  }
  // Off first: the radio starts on.
  static DWORD ValueFor(size_t change) { return change % 2 == 0 ? 0 : 1; }

 private:
  SetCallClock m_setCalls;
  size_t m_changes = 0;
  std::unique_ptr<CServiceSource> m_service;
  std::unique_ptr<ServiceHarness> m_harness;
};

// Hand-offs over condition variables, each hop one waiting thread woken by the one
// before it: the least that waking one thread (and, over two hops, two threads in a row)
// can cost on this machine. Each stage has its own lock and a condition for its relay
// alone, and every notification comes after the lock is released, so a woken thread
// never finds the lock still held by the thread that woke it.
class HandOffChain {
 public:
  explicit HandOffChain(size_t hops) : m_stages(hops) {
    for (size_t i = 0; i < hops; ++i) m_threads.emplace_back([this, i] { Relay(i); });
  }
  ~HandOffChain() {
    for (Stage& stage : m_stages) {
      {
        std::lock_guard<std::mutex> guard(stage.lock);
        stage.done = true;
      }
      stage.toRelay.notify_one();
    }
    for (std::thread& t : m_threads) t.join();
  }
  HandOffChain(const HandOffChain&) = delete;
  HandOffChain& operator=(const HandOffChain&) = delete;

  // Sends one token from the calling thread; returns the microseconds until the last
  // stage took it.
  double Next() {
    const size_t token = ++m_sent;
    Clock::time_point sent = Clock::now();
    Pass(0);
    Stage& last = m_stages.back();
    std::unique_lock<std::mutex> guard(last.lock);
    last.toSender.wait(guard, [&] { return last.taken >= token; });
    return Microseconds(sent, last.takenAt);
  }

 private:
  // One cache line (or more) each, so that the stages' threads share no line.
  struct alignas(64) Stage {
    std::mutex lock;
    std::condition_variable toRelay;
    std::condition_variable toSender;
    size_t sent = 0;
    size_t taken = 0;
    bool done = false;
    Clock::time_point takenAt;
  };

  void Pass(size_t stage) {
    {
      std::lock_guard<std::mutex> guard(m_stages[stage].lock);
      ++m_stages[stage].sent;
    }
    m_stages[stage].toRelay.notify_one();
  }

  void Relay(size_t index) {
    bench::PinThisThread(kFirstHop + static_cast<unsigned>(index));
    Stage& stage = m_stages[index];
    std::unique_lock<std::mutex> guard(stage.lock);
    for (;;) {
      stage.toRelay.wait(guard, [&] { return stage.done || stage.taken < stage.sent; });
      if (stage.done) return;
      ++stage.taken;
      stage.takenAt = Clock::now();
      guard.unlock();
      if (index + 1 < m_stages.size()) {
        Pass(index + 1);
      } else {
        stage.toSender.notify_one();
      }
      guard.lock();
    }
  }

  std::vector<Stage> m_stages;
  std::vector<std::thread> m_threads;
  size_t m_sent = 0;
};

// The two hops of the path over winsim's own events and waits, with no product code:
// what winsim adds to the bare hand-offs. Auto-reset events, one per hop, as the path
// has one event per hop.
class WinsimEventChain {
 public:
  WinsimEventChain() {
    for (HANDLE& event : m_events) event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    m_first = std::thread([this] { Relay(kFirstHop, m_events[0], [this] { SetEvent(m_events[1]); }); });
    m_second = std::thread([this] { Relay(kSecondHop, m_events[1], [this] { m_taken.Record(); }); });
  }
  ~WinsimEventChain() {
    m_stopping = true;
    for (HANDLE event : m_events) SetEvent(event);
    m_first.join();
    m_second.join();
    for (HANDLE event : m_events) CloseHandle(event);
  }
  WinsimEventChain(const WinsimEventChain&) = delete;
  WinsimEventChain& operator=(const WinsimEventChain&) = delete;

  // Sends one token; returns the microseconds until the second hop took it.
  double Next() {
    Clock::time_point sent = Clock::now();
    SetEvent(m_events[0]);
    return Microseconds(sent, m_taken.WaitFor(++m_sent));
  }

 private:
  template <typename Pass>
  void Relay(unsigned role, HANDLE event, Pass pass) {
    bench::PinThisThread(role);
    while (WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0 && !m_stopping) pass();
  }

  HANDLE m_events[2] = {};
  SetCallClock m_taken;
  std::atomic<bool> m_stopping{false};
  size_t m_sent = 0;
  std::thread m_first;
  std::thread m_second;
};

// One change or token at a time through `chain` (anything with a `double Next()` that
// gives one latency in microseconds), after the warm-up.
template <typename Chain>
void MeasureOneAtATime(benchmark::State& state, Chain& chain, unsigned roles) {
  for (size_t i = 0; i < kWarmUpChanges; ++i) chain.Next();
  std::vector<double> latencies;
  for (auto _ : state) {
    double latency = chain.Next();
    latencies.push_back(latency);
    state.SetIterationTime(latency / 1e6);
  }
  ReportLatencies(state, latencies);
  state.SetLabel(bench::PinningLabel(roles));
}

void BM_SwitchChangeOneAtATime(benchmark::State& state) {
  bench::PinThisThread(kDelivering);
  RunningService service;
  MeasureOneAtATime(state, service, kRoles);
}
BENCHMARK(BM_SwitchChangeOneAtATime)->UseManualTime();

// Changes delivered as fast as they come, the first into a pending read: the reader
// outruns the worker, so what counts is how many changes a second the path applies.
void BM_SwitchChangeBurst(benchmark::State& state) {
  const auto changes = static_cast<size_t>(state.range(0));
  bench::PinThisThread(kDelivering);
  for (auto _ : state) {
    RunningService service;
    state.SetIterationTime(service.Burst(changes));
  }
  state.counters["changes_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * changes), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SwitchChangeBurst)->Arg(100000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_HandOff(benchmark::State& state) {
  bench::PinThisThread(kDelivering);
  HandOffChain chain(static_cast<size_t>(state.range(0)));
  MeasureOneAtATime(state, chain, static_cast<unsigned>(state.range(0)) + 1);
}
BENCHMARK(BM_HandOff)->ArgName("hops")->Arg(1)->Arg(2)->UseManualTime();

void BM_WinsimEventHandOff(benchmark::State& state) {
  bench::PinThisThread(kDelivering);
  winsim::Reset();
  WinsimEventChain chain;
  MeasureOneAtATime(state, chain, kRoles);
}
BENCHMARK(BM_WinsimEventHandOff)->UseManualTime();

// The path and its floor taken in turns, one change and one token at a time, on the same
// CPUs: both see the same load of a machine that other work shares, so the ratio of
// their figures holds from run to run better than that of two benchmarks run one after
// the other.
void BM_SwitchPathBesideHandOff(benchmark::State& state) {
  bench::PinThisThread(kDelivering);
  RunningService service;
  HandOffChain chain(2);
  for (size_t i = 0; i < kWarmUpChanges; ++i) {
    service.Next();
    chain.Next();
  }
  std::vector<double> path;
  std::vector<double> handOff;
  for (auto _ : state) {
    path.push_back(service.Next());
    handOff.push_back(chain.Next());
    state.SetIterationTime((path.back() + handOff.back()) / 1e6);
  }
  if (path.empty()) return;
  ReportLatencies(state, path, "path_");
  ReportLatencies(state, handOff, "hand_off_");
  std::sort(path.begin(), path.end());
  std::sort(handOff.begin(), handOff.end());
  // The ratio moves with the machine's wake-up cost, which both share; the path's excess
  // over the two hops, its own work, carries over between machines better.
  state.counters["p25_ratio"] = Percentile(path, 25) / Percentile(handOff, 25);
  state.counters["p25_excess_us"] = Percentile(path, 25) - Percentile(handOff, 25);
  state.counters["median_ratio"] = Percentile(path, 50) / Percentile(handOff, 50);
  state.counters["median_excess_us"] = Percentile(path, 50) - Percentile(handOff, 50);
  state.SetLabel(bench::PinningLabel(kRoles));
}
BENCHMARK(BM_SwitchPathBesideHandOff)->UseManualTime();

// The WLAN controller's own cost per request, with no queue or thread in between.
void BM_DirectWlanControllerCall(benchmark::State& state) {
  bench::PinThisThread(kDelivering);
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
  state.SetLabel(bench::PinningLabel(1));
}
BENCHMARK(BM_DirectWlanControllerCall)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
