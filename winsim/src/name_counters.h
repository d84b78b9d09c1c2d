// Counters by name (calls per API, live resources per kind) that a simulated call finds
// and counts without taking a lock. Every name has one record, made on first use and
// kept for the life of the process, so a record found once stays valid. A table from
// the caller's name pointer to its record serves the calls: a pointer is looked up by
// its text once, and by its value from then on. The names that calls pass are string
// literals, whose text never changes; debug builds (the tests) check that on every hit.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace winsim::detail {

class NameCounters {
 public:
  struct Record {
    explicit Record(std::string_view recordName) : name(recordName) {}
    const std::string name;
    std::atomic<int> count{0};
    // Set while a failure plan or a trace names this record: only then does a counted
    // call go on to the shared bookkeeping and its lock.
    std::atomic<bool> watched{false};
  };

  // The record of `name`, made if it is new; lock-free once this pointer was seen.
  // `name` must keep its text for the life of the process (a string literal).
  Record& For(const char* name);
  // The same by text, under the table's lock.
  Record& ForName(std::string_view name);
  // Null when no record of that name was ever made.
  Record* Find(std::string_view name);
  // Every record, in name order.
  void ForEach(const std::function<void(Record&)>& visit);

 private:
  static constexpr size_t kSlots = 1024;
  static constexpr size_t kProbes = 32;
  struct Slot {
    std::atomic<const char*> key{nullptr};
    std::atomic<Record*> record{nullptr};
  };

  std::array<Slot, kSlots> m_slots;
  std::mutex m_lock;
  std::map<std::string, std::unique_ptr<Record>, std::less<>> m_records;
};

}  // namespace winsim::detail
