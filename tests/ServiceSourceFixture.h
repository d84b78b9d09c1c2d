// The whole service against the simulated switch device, WLAN and dispatcher, as the
// tests of the service object and of the objects it is made of run it: the machine with
// the switch device and one WLAN interface, the service started and ended as the service
// manager does, and the entries and reports every run writes.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <windows.h>

#include "RadioSwitchDevice.h"
#include "ServiceHarness.h"
#include "ServiceSource.h"
#include "WinsimFixture.h"
#include "winsim/control_device.h"
#include "winsim/control_eventlog.h"
#include "winsim/control_setupapi.h"
#include "winsim/control_wlan.h"

inline const wchar_t kDevicePath[] = L"\\\\?\\root#ulvo_switch#0000#{248801f3-19f5-472c-a8ae-36085db2c0a5}";

// The entries every start writes first: the start and the start-up wait for the WLAN
// stack, which answers at once.
inline std::vector<LoggedEntry> StartUpWaitEntries() {
  return {Info(L"Vesquin in OnStart"), Info(L"WaitUntilCanQuerryWlanState"), Info(L"TryQueryWlanState")};
}

// The entries every start writes before the first read: the start-up wait's, then the
// status request's; the device answers 0 to it unless a test says otherwise.
inline std::vector<LoggedEntry> StartEntries(DWORD status = 0) {
  std::vector<LoggedEntry> entries = StartUpWaitEntries();
  for (const std::wstring& m :
       {std::wstring(L"Send request sucessful!"), std::wstring(L"ReadAndUpdateWlanState, bSendRet: TRUE"),
        L"ReadAndUpdateWlanState ignore case (Wlan control state off), bSendRet: TRUE, wifiStatus: " +
            std::to_wstring(status) + L", validStatus: TRUE"}) {
    entries.push_back(Info(m));
  }
  return entries;
}

// What each switch value asks of the radios, 0 (off) or 1 (on): the cases that the switch
// tests deliver and take their expectations from.
struct SwitchValueCase {
  DWORD value;
  DWORD state;
};
inline const SwitchValueCase kSwitchValueCases[] = {{0, 0}, {1, 1}, {2, 0}, {3, 1}, {4, 1}, {5, 1}, {7, 1}};

inline DWORD StateForSwitchValue(DWORD value) {
  for (const SwitchValueCase& c : kSwitchValueCases) {
    if (c.value == value) return c.state;
  }
  ADD_FAILURE() << "switch value " << value << " is not in kSwitchValueCases";
  return 0;
}

inline std::wstring UpdateEntry(DWORD value, DWORD request) {
  return L"DoUpdateWifiState, validStatus: TRUE, wifiStatus: " + std::to_wstring(value) + L", wifiState: " +
         std::to_wstring(request);
}

inline std::vector<std::wstring> MessagesStartingWith(const std::wstring& prefix) {
  std::vector<std::wstring> found;
  for (const std::wstring& m : winsim::eventlog::Messages()) {
    if (m.compare(0, prefix.size(), prefix) == 0) found.push_back(m);
  }
  return found;
}

// States and exit codes without the checkpoints: the checkpoint counter is process-wide
// and never reset, so only the first run of a process has the checkpoints of a fresh one.
inline std::vector<std::pair<DWORD, DWORD>> StatesAndExitCodes() {
  std::vector<std::pair<DWORD, DWORD>> states;
  for (const ReportedState& r : ReportedStates()) states.emplace_back(r.state, r.exitCode);
  return states;
}

// The reports with the checkpoints of the expected ones, for a test that runs the service
// more than once: the checkpoint counter is process-wide and never reset, so only the
// first run has the checkpoints of a fresh process. Checks that the reports took
// increasing checkpoints where the expected ones have any.
inline std::vector<ReportedState> WithCheckPointsOf(std::vector<ReportedState> reports,
                                                    const std::vector<ReportedState>& expected) {
  DWORD last = 0;
  for (size_t i = 0; i < reports.size() && i < expected.size(); ++i) {
    if (expected[i].checkPoint != 0) {
      EXPECT_GT(reports[i].checkPoint, last) << "report " << i;
      last = reports[i].checkPoint;
    }
    reports[i].checkPoint = expected[i].checkPoint;
  }
  return reports;
}

// The service with the switch device and one WLAN interface whose radio is on.
class ServiceSourceTest : public WinsimTest {
 protected:
  void SetUp() override {
    WinsimTest::SetUp();
    winsim::setupapi::AddInterface(GUID_DEVINTERFACE_RADIO_SWITCH, kDevicePath);
    winsim::device::Install(kDevicePath);
    m_wlan = winsim::wlan::AddInterface({{dot11_radio_state_on, dot11_radio_state_on}});
  }

  // A round of a stress test starts as a test does: on a fresh machine, set up as above.
  void SetUpNextRound() { SetUp(); }

  void Start() {
    m_service = std::make_unique<CServiceSource>();
    m_harness = std::make_unique<ServiceHarness>(*m_service);
  }

  // Waits for the service to end by itself, destroys it, and checks that nothing it took
  // is left and nothing was misused.
  void EndAndCheck() {
    m_harness->Join();
    EXPECT_TRUE(m_harness->Result());
    m_harness.reset();
    m_service.reset();
    ExpectNothingHeldAndNoFaults();
    EXPECT_FALSE(winsim::device::HasPendingRequest());
  }

  void StartAndWaitForFirstRead() {
    Start();
    ASSERT_TRUE(winsim::device::WaitForPendingRead());
  }

  static void Stop() { EXPECT_EQ(winsim::scm::SendControl(SERVICE_CONTROL_STOP), static_cast<DWORD>(NO_ERROR)); }

  DOT11_RADIO_STATE Radio() const { return winsim::wlan::InterfacePhys(m_wlan).at(0).software; }

  GUID m_wlan{};
  std::unique_ptr<CServiceSource> m_service;
  std::unique_ptr<ServiceHarness> m_harness;
};

// The service on a machine without the switch device and without WLAN: each test adds
// what it needs.
class ServiceSourceOnAnEmptyMachineTest : public ServiceSourceTest {
 protected:
  void SetUp() override { WinsimTest::SetUp(); }
};

inline const ReportedState kStartPending{SERVICE_START_PENDING, 0, 1};
inline const ReportedState kRunning{SERVICE_RUNNING, 0, 0};
inline const ReportedState kStopPending{SERVICE_STOP_PENDING, 0, 2};
inline const ReportedState kStopped{SERVICE_STOPPED, 0, 0};

// The entries that a stop and a shutdown write.
inline const std::vector<std::wstring> kStopEntries = {L"Vesquin in OnStop"};
inline const std::vector<std::wstring> kShutdownEntries = {L"Vesquin in Shutdown", L"Vesquin in shutdown",
                                                           L"Vesquin in OnStop"};
