// The performance counter as the benchmark's clock: the same clock as the rig's stamps.
#pragma once

#include <windows.h>

inline LONGLONG CounterNow() {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

inline LONGLONG CounterFrequency() {
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart;
}

inline double MillisecondsBetween(LONGLONG from, LONGLONG to) {
  return static_cast<double>(to - from) * 1000.0 / static_cast<double>(CounterFrequency());
}

inline LONGLONG DeadlineAfter(LONGLONG from, DWORD milliseconds) {
  return from + static_cast<LONGLONG>(milliseconds) * CounterFrequency() / 1000;
}

// Whole milliseconds left until the deadline, rounded up; 0 once it has passed.
inline DWORD MillisecondsUntil(LONGLONG deadline) {
  LONGLONG left = deadline - CounterNow();
  if (left <= 0) return 0;
  return static_cast<DWORD>((left * 1000 + CounterFrequency() - 1) / CounterFrequency());
}
