// Runs a step when the enclosing scope is left, however it is left: for the clean-up
// that must follow a routine's work on the normal path and when an exception leaves it.
#pragma once

#include <utility>

template <typename Step>
class ScopeExit {
 public:
  explicit ScopeExit(Step step) : m_step(std::move(step)) {}
  ~ScopeExit() { m_step(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  Step m_step;
};
