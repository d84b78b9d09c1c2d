/*
 * Writes each finding to the caller's stream and flushes it at once, so earlier lines remain if a
 * later check hangs; failed expectations alone decide the closing verdict, notes do not.
 */
#include "ProbeReport.h"

namespace rig {

bool ProbeReport::Expect(bool ok, const std::wstring &check, const std::wstring &detail) {
  if (!ok) ++m_failures;
  fwprintf(m_out, L"%ls %ls: %ls\n", ok ? L"ok" : L"FAILED", check.c_str(), detail.c_str());
  fflush(m_out);
  return ok;
}

void ProbeReport::Note(const std::wstring &text) {
  fwprintf(m_out, L"note %ls\n", text.c_str());
  fflush(m_out);
}

void ProbeReport::Finish() {
  if (m_failures == 0)
    fwprintf(m_out, L"probe passed\n");
  else
    fwprintf(m_out, L"probe failed: %u\n", m_failures);
  fflush(m_out);
}

}  // namespace rig
