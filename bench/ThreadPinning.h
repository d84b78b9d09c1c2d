// Gives each thread of a measured chain a CPU of its own, so that a hand-off between two
// threads always crosses from one CPU to another and no thread of the chain waits for a
// CPU that another thread of the same chain holds. Roles number the threads of a chain
// in the order a change passes through them (0 is the thread that delivers it); the
// same role gets the same CPU in every benchmark of the program, so the path and its
// baselines run on the same CPUs. The CPUs are taken idlest first, as a short sample at
// the start finds them: on a machine that other work shares, a CPU that another program
// keeps busy would make every wake-up on it wait. With fewer CPUs allowed than roles (a
// process restricted with taskset), roles share CPUs in turn, and the label says so.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// Total and idle time of every CPU so far, from /proc/stat; empty when it cannot be read.
inline std::map<int, std::pair<unsigned long long, unsigned long long>> CpuTimes() {
  std::map<int, std::pair<unsigned long long, unsigned long long>> times;
  std::ifstream stat("/proc/stat");
  std::string line;
  while (std::getline(stat, line)) {
    if (line.compare(0, 3, "cpu") != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
    std::istringstream fields(line.substr(3));
    int cpu = 0;
    fields >> cpu;
    unsigned long long total = 0;
    unsigned long long idle = 0;
    unsigned long long value = 0;
    for (int field = 0; fields >> value; ++field) {
      total += value;
      if (field == 3 || field == 4) idle += value;  // idle and iowait
    }
    times[cpu] = {total, idle};
  }
  return times;
}

// The CPUs this process may run on, as it was started, idlest first over a sample of a
// fifth of a second; read once, before any thread is pinned.
inline const std::vector<int>& AllowedCpus() {
  static const std::vector<int> cpus = [] {
    std::vector<int> allowed;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
      for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) allowed.push_back(cpu);
      }
    }
    auto before = CpuTimes();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto after = CpuTimes();
    auto busy = [&](int cpu) -> unsigned long long {
      auto from = before.find(cpu);
      auto to = after.find(cpu);
      if (from == before.end() || to == after.end()) return 0;
      return (to->second.first - from->second.first) - (to->second.second - from->second.second);
    };
    std::stable_sort(allowed.begin(), allowed.end(), [&](int a, int b) { return busy(a) < busy(b); });
    return allowed;
  }();
  return cpus;
}

inline int CpuForRole(unsigned role) {
  const std::vector<int>& cpus = AllowedCpus();
  return cpus.empty() ? -1 : cpus[role % cpus.size()];
}

// Pins the calling thread to its role's CPU; a thread already pinned to it makes no call.
// False when the system refused (the thread then runs where the scheduler puts it).
inline bool PinThisThread(unsigned role) {
  thread_local int pinnedTo = -1;
  const int cpu = CpuForRole(role);
  if (cpu < 0) return false;
  if (pinnedTo == cpu) return true;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) != 0) return false;
  pinnedTo = cpu;
  return true;
}

// "cpus 3,4,5" for roles 0 to roles-1, with "(shared)" when some roles share a CPU.
inline std::string PinningLabel(unsigned roles) {
  std::string label = "cpus ";
  for (unsigned role = 0; role < roles; ++role) {
    if (role != 0) label += ",";
    label += std::to_string(CpuForRole(role));
  }
  if (AllowedCpus().size() < roles) label += " (shared)";
  return label;
}

}  // namespace bench
