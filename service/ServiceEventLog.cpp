#include "ServiceEventLog.h"

#include <strsafe.h>

#include "ResourceHolders.h"

void CServiceEventLog::LogEvent(PCWSTR pszMessage, WORD wType) const {
  const EventSource eventSource(RegisterEventSourceW(nullptr, m_pszSourceName));
  if (!eventSource) return;
  LPCWSTR lpszStrings[2] = {m_pszSourceName, pszMessage};
  ReportEventW(eventSource.get(), wType, 0, 0, nullptr, 2, 0, lpszStrings, nullptr);
}

void CServiceEventLog::LogError(PCWSTR pszFunction, DWORD dwError) const {
  WCHAR szMessage[260];
  // A name too long for the buffer is cut; the entry still carries what fits.
  StringCchPrintfW(szMessage, ARRAYSIZE(szMessage), L"%ls failed w/err 0x%08lx", pszFunction,
                   static_cast<unsigned long>(dwError));
  LogEvent(szMessage, EVENTLOG_ERROR_TYPE);
}
