#include "name_counters.h"

#include <cassert>
#include <cstdint>

namespace winsim::detail {

NameCounters::Record& NameCounters::For(const char* name) {
  // The literals of one program lie close together, so their addresses differ in few
  // bits: a multiplicative hash spreads them over the slots.
  auto hash = static_cast<size_t>((reinterpret_cast<uintptr_t>(name) * 0x9E3779B97F4A7C15ull) >> 32);
  for (size_t probe = 0; probe < kProbes; ++probe) {
    Slot& slot = m_slots[(hash + probe) % kSlots];
    const char* key = slot.key.load(std::memory_order_acquire);
    if (key == nullptr) {
      Record& record = ForName(name);
      const char* expected = nullptr;
      if (slot.key.compare_exchange_strong(expected, name, std::memory_order_acq_rel)) {
        slot.record.store(&record, std::memory_order_release);
        return record;
      }
      // Another thread took the slot meanwhile, for this pointer or another one.
      if (expected == name) return record;
      continue;
    }
    if (key != name) continue;
    Record* record = slot.record.load(std::memory_order_acquire);
    // Claimed by another thread that has not stored the record yet: the text decides.
    if (record == nullptr) return ForName(name);
    assert(record->name == name);
    return *record;
  }
  return ForName(name);
}

NameCounters::Record& NameCounters::ForName(std::string_view name) {
  std::lock_guard<std::mutex> guard(m_lock);
  auto found = m_records.find(name);
  if (found == m_records.end()) found = m_records.emplace(std::string(name), std::make_unique<Record>(name)).first;
  return *found->second;
}

NameCounters::Record* NameCounters::Find(std::string_view name) {
  std::lock_guard<std::mutex> guard(m_lock);
  auto found = m_records.find(name);
  return found == m_records.end() ? nullptr : found->second.get();
}

void NameCounters::ForEach(const std::function<void(Record&)>& visit) {
  std::lock_guard<std::mutex> guard(m_lock);
  for (auto& entry : m_records) visit(*entry.second);
}

}  // namespace winsim::detail
