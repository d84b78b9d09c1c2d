// The service's event-log entries: each one written under the service's name as its
// source, with the service name and the message as its two insertion strings. Every
// object of the service writes through the one the service base owns.
#pragma once

#include <windows.h>

class CServiceEventLog {
 public:
  explicit CServiceEventLog(PCWSTR pszSourceName) : m_pszSourceName(pszSourceName) {}
  CServiceEventLog(const CServiceEventLog&) = delete;
  CServiceEventLog& operator=(const CServiceEventLog&) = delete;

  // One entry of the given type (information or error); the source is registered for
  // this entry alone. An entry whose source cannot be registered is lost.
  void LogEvent(PCWSTR pszMessage, WORD wType) const;
  // The error entry "<function> failed w/err 0x<code>", cut to 259 characters.
  void LogError(PCWSTR pszFunction, DWORD dwError) const;

 private:
  PCWSTR m_pszSourceName;
};
