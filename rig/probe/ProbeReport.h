// The probe's findings, one line per check: "ok <check>: <detail>" or
// "FAILED <check>: <detail>", and a last line "probe passed" or "probe failed: N".
#pragma once

#include <cstdio>
#include <string>

namespace rig {

class ProbeReport {
 public:
  explicit ProbeReport(FILE *out) : m_out(out) {}

  // Records the check as passed when ok, as failed otherwise; returns ok.
  bool Expect(bool ok, const std::wstring &check, const std::wstring &detail);
  void Note(const std::wstring &text);
  unsigned Failures() const { return m_failures; }
  void Finish();

 private:
  FILE *m_out;
  unsigned m_failures = 0;
};

}  // namespace rig
