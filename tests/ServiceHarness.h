// Runs a service object the way the Service Control Manager does: RunDispatcher on a
// thread of its own standing in for the process's main thread, controls sent from the
// test, and a bounded wait for everything to end.
#pragma once

#include <gtest/gtest.h>

#include <thread>

#include "ServiceBase.h"
#include "winsim/control_eventlog.h"
#include "winsim/control_scm.h"

class ServiceHarness {
 public:
  explicit ServiceHarness(CServiceBase& service) {
    winsim::scm::LaunchAsService();
    m_dispatcher = std::thread([&service, this] { m_result = CServiceBase::RunDispatcher(service); });
  }
  ~ServiceHarness() { Join(); }

  // Waits for the dispatcher to return (the service reported STOPPED) and for the
  // service main function to end.
  void Join() {
    if (m_dispatcher.joinable()) m_dispatcher.join();
    EXPECT_TRUE(winsim::scm::WaitForServiceMainReturn());
  }
  BOOL Result() const { return m_result; }

 private:
  std::thread m_dispatcher;
  BOOL m_result = FALSE;
};

struct ReportedState {
  DWORD state;
  DWORD exitCode;
  DWORD checkPoint;
  DWORD waitHint = 0;
  bool operator==(const ReportedState& o) const {
    return state == o.state && exitCode == o.exitCode && checkPoint == o.checkPoint && waitHint == o.waitHint;
  }
};

inline std::ostream& operator<<(std::ostream& out, const ReportedState& r) {
  out << "{state " << r.state << ", exit " << r.exitCode << ", checkpoint " << r.checkPoint;
  if (r.waitHint != 0) out << ", wait hint " << r.waitHint;
  return out << "}";
}

inline std::vector<ReportedState> ReportedStates() {
  std::vector<ReportedState> states;
  for (const auto& r : winsim::scm::Reports()) {
    states.push_back({r.status.dwCurrentState, r.status.dwWin32ExitCode, r.status.dwCheckPoint, r.status.dwWaitHint});
  }
  return states;
}

// The STOP_PENDING that a shutdown reports first, with its wait hint.
inline ReportedState ShutdownPending(DWORD checkPoint) { return {SERVICE_STOP_PENDING, 0, checkPoint, 4000}; }

struct LoggedEntry {
  WORD type;
  std::wstring message;
  bool operator==(const LoggedEntry& o) const { return type == o.type && message == o.message; }
};

inline std::ostream& operator<<(std::ostream& out, const LoggedEntry& e) {
  std::string narrow(e.message.begin(), e.message.end());
  return out << "{type " << e.type << ", \"" << narrow << "\"}";
}

inline std::vector<LoggedEntry> LoggedEntries() {
  std::vector<LoggedEntry> entries;
  for (const auto& e : winsim::eventlog::Entries()) {
    entries.push_back({e.type, e.strings.size() == 2 ? e.strings[1] : L"<not two insertion strings>"});
  }
  return entries;
}

inline LoggedEntry Info(const std::wstring& message) { return {EVENTLOG_INFORMATION_TYPE, message}; }
inline LoggedEntry Error(const std::wstring& message) { return {EVENTLOG_ERROR_TYPE, message}; }
