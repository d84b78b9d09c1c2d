// The WLAN radio controller against simulated interfaces: the decision per interface,
// airplane mode, failures of every call with their entries, the start-up wait, and that
// every client handle and memory block goes back on every path.
#include <wlanapi.h>

#include <cstring>

#include "CaseName.h"
#include "ServiceHarness.h"
#include "ServiceSource.h"
#include "WinsimFixture.h"
#include "winsim/control_registry.h"
#include "winsim/control_wlan.h"

namespace {

// Lives under HKEY_LOCAL_MACHINE and exists in a test only after SetAirplaneMode has written to
// it. Without it the service's read ends at the open, and requests are applied as if airplane mode
// were off.
const wchar_t kRadioStateKey[] = L"SYSTEM\\CurrentControlSet\\Control\\RadioManagement\\SystemRadioState";

// A PHY whose hardware switch is on, so the software state is the one thing that varies between
// the interfaces of these tests.
winsim::wlan::Phy Software(DOT11_RADIO_STATE state) { return {state, dot11_radio_state_on}; }

// Shared ground for the radio tests: a test sets up interfaces, the airplane setting and failing
// calls, drives the service, then compares the simulated radios and the exact log. The service is
// already built when the test body starts, so what a test adds takes effect because the service
// looks it up on each request or query.
class WlanRadioControllerTest : public WinsimTest {
 protected:
  void SetAirplaneMode(DWORD value) { winsim::registry::SetDword(HKEY_LOCAL_MACHINE, kRadioStateKey, L"", value); }
  // Reads the first PHY, the one the service acts on. The at(0) throws for an interface that was
  // added with no PHY, so such a test has to check the list's size instead.
  static DOT11_RADIO_STATE SoftwareState(const GUID& guid) { return winsim::wlan::InterfacePhys(guid).at(0).software; }
  // Called while the service is still alive, so it leaves out the count of loaded modules: the
  // service keeps wlanapi.dll until it is destroyed. Everything opened for a single request or
  // query must already be back by then.
  static void ExpectWlanReleased() {
    EXPECT_EQ(winsim::LiveCount(winsim::resource::kWlanClient), 0);
    EXPECT_EQ(winsim::LiveCount(winsim::resource::kWlanMemory), 0);
    EXPECT_EQ(winsim::LiveCount(winsim::resource::kRegistryKey), 0);
    EXPECT_EQ(winsim::LiveCount(winsim::resource::kEventSource), 0);
    EXPECT_EQ(winsim::Faults(), std::vector<std::string>{});
  }

  // A member of the derived fixture, so it is built after WinsimTest's own set-up in the
  // constructor and destroyed before that base. googletest makes a new fixture for each test, so
  // no service is shared between tests.
  CServiceSource service;
};

// One request against one state of the first PHY. Equal before and after mean that no set call may
// be made; interfaceEntries are the log entries that follow the request's own entry.
struct DecisionCase {
  const char* name;
  DWORD request;
  DOT11_RADIO_STATE before;
  DOT11_RADIO_STATE after;
  std::vector<LoggedEntry> interfaceEntries;
};

// Found by googletest through argument-dependent lookup, so a failing case is reported by its name
// rather than as a dump of its bytes.
void PrintTo(const DecisionCase& c, std::ostream* out) { *out << c.name; }

class WlanDecisionTest : public WlanRadioControllerTest, public testing::WithParamInterface<DecisionCase> {};

TEST_P(WlanDecisionTest, ChangesOnlyTheOppositeStateOfTheFirstPhy) {
  const DecisionCase& c = GetParam();
  SetAirplaneMode(0);
  // The second PHY is opposite to the first, to show that only the first one counts.
  DOT11_RADIO_STATE other = c.before == dot11_radio_state_on ? dot11_radio_state_off : dot11_radio_state_on;
  // For a first PHY in neither state the second one is on, since the choice above yields off only
  // when the first is on. With request 0 and an unknown first PHY, code that looked at the second
  // would therefore switch something and fail the test.
  GUID guid = winsim::wlan::AddInterface({{c.before, dot11_radio_state_on}, Software(other)});

  service.ProcessHotkeyPressed(c.request);

  EXPECT_EQ(SoftwareState(guid), c.after);
  EXPECT_EQ(winsim::wlan::InterfacePhys(guid).at(1).software, other);
  // The request is logged as the raw number it came with: the case with 7 expects "state: 7",
  // although it is then handled as a request for on.
  std::vector<LoggedEntry> expected{Info(L"ProcessHotkeyPressed, state: " + std::to_wstring(c.request))};
  expected.insert(expected.end(), c.interfaceEntries.begin(), c.interfaceEntries.end());
  EXPECT_EQ(LoggedEntries(), expected);
  auto sets = winsim::wlan::SetCalls();
  // A radio already in the wanted state, or in neither state, gets no set call at all, not a set
  // that repeats its state.
  if (c.before == c.after) {
    EXPECT_TRUE(sets.empty());
  } else {
    // Fatal on purpose: the lines below index the first element, which would be undefined
    // behaviour on an empty list.
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].interfaceGuid, guid);
    EXPECT_EQ(sets[0].opcode, wlan_intf_opcode_radio_state);
    // Three DWORDs of 4 bytes each: the PHY index, the software state and the hardware state, 12
    // bytes for one PHY's record.
    EXPECT_EQ(sets[0].dataSize, 12u);
    // dwPhyIndex 0, the new software state, the hardware state as queried.
    DWORD fields[3];
    // Guards the copy below, which reads 12 bytes from the recorded data whatever its real length.
    ASSERT_EQ(sets[0].data.size(), sizeof fields);
    std::memcpy(fields, sets[0].data.data(), sizeof fields);
    EXPECT_EQ(fields[0], 0u);
    EXPECT_EQ(fields[1], static_cast<DWORD>(c.after));
    EXPECT_EQ(fields[2], static_cast<DWORD>(dot11_radio_state_on));
  }
  // A list of one entry: the whole request runs on a single client handle, opened with client
  // version 2.
  EXPECT_EQ(winsim::wlan::RequestedClientVersions(), std::vector<DWORD>{2});
  ExpectWlanReleased();
}

// Requests 0 and 1 each meet a radio that is on, off and in neither state; the last case shows
// that a number other than 1 also counts as on. The case names become part of the test names, so
// they must be unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    RequestByState, WlanDecisionTest,
    testing::Values(
        DecisionCase{"OffTurnsOnOff", 0, dot11_radio_state_on, dot11_radio_state_off, {Info(L"Wlan state is OFF")}},
        DecisionCase{"OffLeavesOff", 0, dot11_radio_state_off, dot11_radio_state_off, {}},
        DecisionCase{"OffLeavesNeither", 0, dot11_radio_state_unknown, dot11_radio_state_unknown, {}},
        DecisionCase{"OnTurnsOffOn", 1, dot11_radio_state_off, dot11_radio_state_on, {Info(L"Wlan state is ON")}},
        DecisionCase{"OnLeavesOn", 1, dot11_radio_state_on, dot11_radio_state_on, {}},
        DecisionCase{"OnLeavesNeither", 1, dot11_radio_state_unknown, dot11_radio_state_unknown, {}},
        DecisionCase{"AnyNonzeroIsOn", 7, dot11_radio_state_off, dot11_radio_state_on, {Info(L"Wlan state is ON")}}),
    [](const testing::TestParamInfo<DecisionCase>& info) { return std::string(info.param.name); });

// One interface is on and the other off, so without airplane mode each of the two requests would
// have had something to switch. The setting is decided before any interface is queried, hence no
// query calls, and it is logged once per request, not once per interface.
TEST_F(WlanRadioControllerTest, AirplaneModeOnChangesNothingForEitherRequest) {
  SetAirplaneMode(1);
  GUID on = winsim::wlan::AddInterface({Software(dot11_radio_state_on)});
  GUID off = winsim::wlan::AddInterface({Software(dot11_radio_state_off)});
  service.ProcessHotkeyPressed(0);
  service.ProcessHotkeyPressed(1);
  EXPECT_EQ(SoftwareState(on), dot11_radio_state_on);
  EXPECT_EQ(SoftwareState(off), dot11_radio_state_off);
  EXPECT_EQ(winsim::CallCount("WlanQueryInterface"), 0u);
  EXPECT_TRUE(winsim::wlan::SetCalls().empty());
  EXPECT_EQ(LoggedEntries(),
            (std::vector<LoggedEntry>{
                Info(L"ProcessHotkeyPressed, state: 0"), Info(L"ProcessHotkeyPressed Airplane mode on, do nothing"),
                Info(L"ProcessHotkeyPressed, state: 1"), Info(L"ProcessHotkeyPressed Airplane mode on, do nothing")}));
  ExpectWlanReleased();
}

// When present is false nothing is written to the registry and value is ignored.
struct AirplaneSetting {
  const char* name;
  bool present;
  DWORD value;
};
void PrintTo(const AirplaneSetting& s, std::ostream* out) { *out << s.name; }

class WlanAirplaneSettingTest : public WlanRadioControllerTest, public testing::WithParamInterface<AirplaneSetting> {};

// The setting is not a plain nonzero test: 1 blocks requests in the test above, while 2 lets them
// through just as 0 does. A missing key counts as airplane mode off, so a failed read does not
// block the hotkey.
TEST_P(WlanAirplaneSettingTest, OtherAirplaneValuesAndAnUnreadableSettingApplyRequests) {
  const AirplaneSetting& s = GetParam();
  if (s.present) SetAirplaneMode(s.value);
  GUID guid = winsim::wlan::AddInterface({Software(dot11_radio_state_on)});
  service.ProcessHotkeyPressed(0);
  EXPECT_EQ(SoftwareState(guid), dot11_radio_state_off);
  ExpectWlanReleased();
}

INSTANTIATE_TEST_SUITE_P(Settings, WlanAirplaneSettingTest,
                         testing::Values(AirplaneSetting{"Value0", true, 0}, AirplaneSetting{"Value2", true, 2},
                                         AirplaneSetting{"NoKey", false, 0}),
                         CaseName());

// The text is compared whole, including the missing line break at its end, so any change to the
// wording or order of the console output shows up here. It appears once for the one request.
TEST_F(WlanRadioControllerTest, AirplaneModeReadPrintsItsDiagnostics) {
  SetAirplaneMode(1);
  winsim::wlan::AddInterface({Software(dot11_radio_state_on)});
  service.ProcessHotkeyPressed(0);
  EXPECT_EQ(winsim::ConsoleText(),
            "Success opening key.\nget data: 1\nSuccess Reading to Registry.0\nSuccess closing key.");
}

// SetAirplaneMode is left out, so the key does not exist and the open fails with 2,
// ERROR_FILE_NOT_FOUND. No read or close line may follow, as there is no open key.
TEST_F(WlanRadioControllerTest, AirplaneModeReadWithoutTheKeyPrintsTheOpenError) {
  winsim::wlan::AddInterface({Software(dot11_radio_state_on)});
  service.ProcessHotkeyPressed(0);
  EXPECT_EQ(winsim::ConsoleText(), "Error opening key.Key code :2\n");
}

TEST_F(WlanRadioControllerTest, AFailedQueryOfTheFirstInterfaceStillSwitchesTheSecond) {
  SetAirplaneMode(0);
  GUID first = winsim::wlan::AddInterface({Software(dot11_radio_state_off)});
  GUID second = winsim::wlan::AddInterface({Software(dot11_radio_state_off)});
  // Without further arguments one call fails and later ones succeed, so the first interface's
  // query is hit and the second's is answered. ERROR_NOT_READY is 21, logged as 0x00000015.
  winsim::FailCall("WlanQueryInterface", ERROR_NOT_READY);
  service.ProcessHotkeyPressed(1);
  EXPECT_EQ(SoftwareState(first), dot11_radio_state_off);
  EXPECT_EQ(SoftwareState(second), dot11_radio_state_on);
  EXPECT_EQ(LoggedEntries(), (std::vector<LoggedEntry>{Info(L"ProcessHotkeyPressed, state: 1"),
                                                       Error(L"WlanQueryInterface failed w/err 0x00000015"),
                                                       Info(L"Wlan state is ON")}));
  ExpectWlanReleased();
}

// An answer that ends before the first PHY's record does holds no radio state to read or
// send back: the query of that interface counts as failed.
struct ShortAnswerCase {
  const char* name;
  std::vector<winsim::wlan::Phy> phys;
  // Size in bytes of the answer to the radio state query. The first PHY's record ends at byte 16:
  // 4 for the PHY count, then 12 for index, software state and hardware state.
  DWORD answerSize;
};
void PrintTo(const ShortAnswerCase& c, std::ostream* out) { *out << c.name; }

class WlanShortAnswerTest : public WlanRadioControllerTest, public testing::WithParamInterface<ShortAnswerCase> {};

TEST_P(WlanShortAnswerTest, AnswerWithoutTheFirstPhysRecordFailsThatInterfacesQuery) {
  const ShortAnswerCase& c = GetParam();
  SetAirplaneMode(0);
  GUID malformed = winsim::wlan::AddInterface(c.phys);
  // The short answer belongs to the interface listed first, so the later switch of the second one
  // proves that the loop went on after it.
  winsim::wlan::SetRadioStateAnswerSize(malformed, c.answerSize);
  GUID second = winsim::wlan::AddInterface({Software(dot11_radio_state_off)});

  service.ProcessHotkeyPressed(1);
  EXPECT_EQ(SoftwareState(second), dot11_radio_state_on);
  // One set call, and it is for the second interface: nothing is sent back to the one whose state
  // could not be read. 0x0000000d in the entries below is ERROR_INVALID_DATA.
  ASSERT_EQ(winsim::wlan::SetCalls().size(), 1u);
  EXPECT_EQ(winsim::wlan::SetCalls()[0].interfaceGuid, second);

  // The query gives up at the first interface that fails, so the answer is false even though the
  // second interface could be read.
  EXPECT_FALSE(service.TryQueryWlanState());
  EXPECT_EQ(LoggedEntries(), (std::vector<LoggedEntry>{Info(L"ProcessHotkeyPressed, state: 1"),
                                                       Error(L"WlanQueryInterface failed w/err 0x0000000d"),
                                                       Info(L"Wlan state is ON"), Info(L"TryQueryWlanState"),
                                                       Error(L"WlanQueryInterface failed w/err 0x0000000d")}));
  // Two queries for the request, one for the test, which stops at the first failure.
  EXPECT_EQ(winsim::CallCount("WlanQueryInterface"), 3u);
  ExpectWlanReleased();
}

// Cut-off points inside the 16 bytes: nothing, the count alone, 12 bytes that hold the index and
// software state but not the hardware state, and 15, the largest size that must still be refused.
INSTANTIATE_TEST_SUITE_P(Answers, WlanShortAnswerTest,
                         testing::Values(ShortAnswerCase{"EmptyAnswer", {Software(dot11_radio_state_off)}, 0},
                                         ShortAnswerCase{"OnlyThePhyCount", {Software(dot11_radio_state_off)}, 4},
                                         ShortAnswerCase{"UpToTheSoftwareState", {Software(dot11_radio_state_off)}, 12},
                                         ShortAnswerCase{
                                             "OneByteShortOfTheFirstPhy", {Software(dot11_radio_state_off)}, 15}),
                         CaseName());

// The PHY count is not looked at: an answer that names no PHY still holds the record of
// the first, here in neither state, so the query succeeds, the start-up wait ends at its
// first attempt, and a request leaves that interface alone without an entry.
TEST_F(WlanRadioControllerTest, AnswerWithNoPhyIsAQueryThatSucceedsWithTheFirstRecordAsItStands) {
  SetAirplaneMode(0);
  GUID noPhy = winsim::wlan::AddInterface({});
  GUID second = winsim::wlan::AddInterface({Software(dot11_radio_state_on)});

  service.WaitUntilCanQuerryWlanState();
  // The second interface is already on, so this request has nothing to do there; the next one
  // switches it off. Sending both shows that the interface without a PHY is taken neither for off,
  // which this request would switch, nor for on, which the next would.
  service.ProcessHotkeyPressed(1);
  service.ProcessHotkeyPressed(0);

  // No sleep means that the first attempt succeeded, although one of the two interfaces names no
  // PHY.
  EXPECT_EQ(winsim::Sleeps(), std::vector<DWORD>{});
  EXPECT_EQ(winsim::wlan::InterfacePhys(noPhy).size(), 0u);
  EXPECT_EQ(SoftwareState(second), dot11_radio_state_off);
  ASSERT_EQ(winsim::wlan::SetCalls().size(), 1u);
  EXPECT_EQ(winsim::wlan::SetCalls()[0].interfaceGuid, second);
  EXPECT_EQ(LoggedEntries(),
            (std::vector<LoggedEntry>{Info(L"WaitUntilCanQuerryWlanState"), Info(L"TryQueryWlanState"),
                                      Info(L"ProcessHotkeyPressed, state: 1"), Info(L"ProcessHotkeyPressed, state: 0"),
                                      Info(L"Wlan state is OFF")}));
  ExpectWlanReleased();
}

TEST_F(WlanRadioControllerTest, AnswerThatEndsWithTheFirstPhysRecordIsApplied) {
  SetAirplaneMode(0);
  GUID guid = winsim::wlan::AddInterface({Software(dot11_radio_state_on)});
  // The count's 4 bytes plus one record of 12: the smallest answer that is accepted, one byte more
  // than the largest refused size in the cases above.
  winsim::wlan::SetRadioStateAnswerSize(guid, 16);

  service.ProcessHotkeyPressed(0);
  EXPECT_TRUE(service.TryQueryWlanState());

  EXPECT_EQ(SoftwareState(guid), dot11_radio_state_off);
  EXPECT_EQ(LoggedEntries(), (std::vector<LoggedEntry>{Info(L"ProcessHotkeyPressed, state: 0"),
                                                       Info(L"Wlan state is OFF"), Info(L"TryQueryWlanState")}));
  ExpectWlanReleased();
}

TEST_F(WlanRadioControllerTest, FailedSetsAreLoggedAndTheNextInterfaceIsStillProcessed) {
  SetAirplaneMode(0);
  winsim::wlan::AddInterface({Software(dot11_radio_state_on)});
  GUID second = winsim::wlan::AddInterface({Software(dot11_radio_state_on)});
  // Hits the first interface's set, so that radio stays on while the second goes off. A failed set
  // logs its error in place of the state entry.
  winsim::FailCall("WlanSetInterface", ERROR_ACCESS_DENIED);
  service.ProcessHotkeyPressed(0);
  EXPECT_EQ(SoftwareState(second), dot11_radio_state_off);
  // In the request for on, the first interface is still on from its failed set and needs no call,
  // so this failure lands on the second one, which is off. That is why the second request logs a
  // single error and no state entry.
  winsim::FailCall("WlanSetInterface", 0x80342002u);
  service.ProcessHotkeyPressed(1);
  EXPECT_EQ(LoggedEntries(),
            (std::vector<LoggedEntry>{Info(L"ProcessHotkeyPressed, state: 0"),
                                      Error(L"Switch state WLAN to OFF failed failed w/err 0x00000005"),
                                      Info(L"Wlan state is OFF"), Info(L"ProcessHotkeyPressed, state: 1"),
                                      Error(L"Switch state WLAN to ON failed failed w/err 0x80342002")}));
  ExpectWlanReleased();
}

TEST_F(WlanRadioControllerTest, OpenAndEnumerationFailuresEndTheRequestWithTheirEntry) {
  SetAirplaneMode(0);
  GUID guid = winsim::wlan::AddInterface({Software(dot11_radio_state_on)});
  winsim::FailCall("WlanOpenHandle", ERROR_SERVICE_NOT_ACTIVE);
  service.ProcessHotkeyPressed(0);
  // Set up only after the first request, which ended at the open. This time a client handle is
  // already open when the listing fails, and the release check at the end covers that it is closed
  // again.
  winsim::FailCall("WlanEnumInterfaces", ERROR_INVALID_HANDLE);
  service.ProcessHotkeyPressed(0);
  EXPECT_EQ(SoftwareState(guid), dot11_radio_state_on);
  EXPECT_EQ(LoggedEntries(),
            (std::vector<LoggedEntry>{
                Info(L"ProcessHotkeyPressed, state: 0"), Error(L"WlanOpenHandle failed w/err 0x00000426"),
                Info(L"ProcessHotkeyPressed, state: 0"), Error(L"WlanEnumInterfaces failed w/err 0x00000006")}));
  // The registry is read only after the interfaces are listed.
  EXPECT_EQ(winsim::CallCount("RegOpenKeyExW"), 0u);
  ExpectWlanReleased();
}

// A null failingCall means that no failure is set up and error is unused. The count in queries
// includes a query that fails, and tells whether the service stopped early or asked every
// interface.
struct QueryOutcomeCase {
  const char* name;
  int interfaces;
  const char* failingCall;
  DWORD error;
  bool expected;
  std::vector<LoggedEntry> entries;
  unsigned queries;
};
void PrintTo(const QueryOutcomeCase& c, std::ostream* out) { *out << c.name; }

class WlanQueryOutcomeTest : public WlanRadioControllerTest, public testing::WithParamInterface<QueryOutcomeCase> {};

TEST_P(WlanQueryOutcomeTest, TryQueryWlanStateAnswersPerOutcome) {
  const QueryOutcomeCase& c = GetParam();
  for (int i = 0; i < c.interfaces; ++i) winsim::wlan::AddInterface({Software(dot11_radio_state_on)});
  if (c.failingCall) winsim::FailCall(c.failingCall, c.error);
  EXPECT_EQ(service.TryQueryWlanState(), c.expected);
  EXPECT_EQ(LoggedEntries(), c.entries);
  EXPECT_EQ(winsim::CallCount("WlanQueryInterface"), c.queries);
  // Asking whether the state can be read must not change any radio.
  EXPECT_TRUE(winsim::wlan::SetCalls().empty());
  ExpectWlanReleased();
}

// With two readable interfaces both are queried; a failed first query ends it after one. Having no
// interface also answers false but logs no error, since no call failed, and so the wait keeps
// trying in that case.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, WlanQueryOutcomeTest,
    testing::Values(QueryOutcomeCase{"TwoInterfaces", 2, nullptr, 0, true, {Info(L"TryQueryWlanState")}, 2},
                    QueryOutcomeCase{"NoInterface", 0, nullptr, 0, false, {Info(L"TryQueryWlanState")}, 0},
                    QueryOutcomeCase{"FirstQueryFails",
                                     2,
                                     "WlanQueryInterface",
                                     ERROR_NOT_READY,
                                     false,
                                     {Info(L"TryQueryWlanState"), Error(L"WlanQueryInterface failed w/err 0x00000015")},
                                     1},
                    QueryOutcomeCase{"OpenFails",
                                     1,
                                     "WlanOpenHandle",
                                     ERROR_SERVICE_NOT_ACTIVE,
                                     false,
                                     {Info(L"TryQueryWlanState"), Error(L"WlanOpenHandle failed w/err 0x00000426")},
                                     0},
                    QueryOutcomeCase{"EnumerationFails",
                                     1,
                                     "WlanEnumInterfaces",
                                     ERROR_NOT_ENOUGH_MEMORY,
                                     false,
                                     {Info(L"TryQueryWlanState"), Error(L"WlanEnumInterfaces failed w/err 0x00000008")},
                                     0}),
    CaseName());

// Each failed attempt is followed by a sleep, the tenth included, so the wait gives up after 10
// times 1000 ms. It then returns normally, with no entry to say that it gave up.
TEST_F(WlanRadioControllerTest, WaitWithoutInterfacesMakesTenAttemptsAndTenSleeps) {
  service.WaitUntilCanQuerryWlanState();
  EXPECT_EQ(winsim::Sleeps(), std::vector<DWORD>(10, 1000));
  std::vector<LoggedEntry> expected{Info(L"WaitUntilCanQuerryWlanState")};
  expected.insert(expected.end(), 10, Info(L"TryQueryWlanState"));
  EXPECT_EQ(LoggedEntries(), expected);
  ExpectWlanReleased();
}

// The attempt comes before the sleep, so a service that can read the state at once starts without
// delay.
TEST_F(WlanRadioControllerTest, WaitEndsAtTheFirstSuccessfulAttempt) {
  winsim::wlan::AddInterface({Software(dot11_radio_state_on)});
  service.WaitUntilCanQuerryWlanState();
  EXPECT_EQ(winsim::Sleeps(), std::vector<DWORD>{});
}

TEST_F(WlanRadioControllerTest, WaitEndsAtTheFirstSuccessfulAttemptAfterFailedOnes) {
  winsim::wlan::AddInterface({Software(dot11_radio_state_on)});
  // The last two arguments let no call through first and then fail two in a row. Attempts one and
  // two end at the open, each followed by a sleep, and the third succeeds: two sleeps and three
  // opens, as the failed opens are counted too.
  winsim::FailCall("WlanOpenHandle", ERROR_SERVICE_NOT_ACTIVE, 0, 2);
  service.WaitUntilCanQuerryWlanState();
  EXPECT_EQ(winsim::Sleeps(), (std::vector<DWORD>{1000, 1000}));
  EXPECT_EQ(winsim::CallCount("WlanOpenHandle"), 3u);
  ExpectWlanReleased();
}

}  // namespace
