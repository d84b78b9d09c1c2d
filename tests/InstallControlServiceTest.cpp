// Installing registers the program's own executable with the exact configuration, its
// event source, description and recovery actions, starts it, and reports every failure
// with the failed call's name and error code; every service handle is closed, the
// manager's first.
#include <windows.h>

#include <cstring>

#include "InstallControlService.h"
#include "WinsimFixture.h"
#include "winsim/control_module.h"
#include "winsim/control_registry.h"
#include "winsim/control_service_database.h"

namespace {

using InstallControlServiceTest = WinsimTest;

const std::wstring kProgram = L"C:\\Program Files\\Tolmaric\\Tolmaric.exe";
const std::vector<std::wstring> kManagerThenService = {L"manager", L"service Tolmaric"};
const std::vector<std::wstring> kManagerOnly = {L"manager"};
const wchar_t kEventSourceKey[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Tolmaric";

// A REG_EXPAND_SZ value as the registry keeps it: the text's characters and its null.
winsim::registry::RegistryValue ExpandString(const std::wstring& text) {
  std::vector<BYTE> bytes((text.size() + 1) * sizeof(wchar_t));
  std::memcpy(bytes.data(), text.c_str(), bytes.size());
  return {REG_EXPAND_SZ, bytes};
}

winsim::registry::RegistryValue Dword(DWORD value) {
  std::vector<BYTE> bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return {REG_DWORD, bytes};
}

std::optional<winsim::registry::RegistryValue> EventSourceValue(const wchar_t* name) {
  return winsim::registry::GetValue(HKEY_LOCAL_MACHINE, kEventSourceKey, name);
}

TEST_F(InstallControlServiceTest, RegistersTheRunningProgramAndStartsIt) {
  winsim::module::SetProgramPath(kProgram);

  InstallControlService();

  EXPECT_EQ(winsim::ConsoleText(), "Tolmaric is installed.\n");
  auto opens = winsim::scm::ManagerOpens();
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].machineName, std::nullopt);
  EXPECT_EQ(opens[0].databaseName, std::nullopt);
  EXPECT_EQ(opens[0].access, 3u);

  auto service = winsim::scm::FindService(L"Tolmaric");
  ASSERT_TRUE(service.has_value());
  const winsim::scm::ServiceConfig& config = service->config;
  EXPECT_EQ(config.name, L"Tolmaric");
  EXPECT_EQ(config.displayName, L"Tolmaric");
  // SERVICE_START, and SERVICE_CHANGE_CONFIG for the description and recovery actions.
  EXPECT_EQ(service->createAccess, 0x12u);
  EXPECT_EQ(config.serviceType, 0x10u);
  EXPECT_EQ(config.startType, 2u);
  EXPECT_EQ(config.errorControl, 0u);
  EXPECT_EQ(config.binaryPath, L"\"" + kProgram + L"\"");
  EXPECT_EQ(config.loadOrderGroup, std::nullopt);
  EXPECT_FALSE(config.tagRequested);
  EXPECT_EQ(config.dependencies, std::wstring(L"WlanSvc\0\0", 9));
  EXPECT_EQ(config.account, L"LocalSystem");
  EXPECT_EQ(config.password, std::nullopt);

  ASSERT_EQ(service->starts.size(), 1u);
  EXPECT_EQ(service->starts[0].argumentCount, 0u);
  EXPECT_TRUE(service->starts[0].nullVector);
  EXPECT_EQ(service->state, static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_FALSE(service->markedForDelete);

  EXPECT_EQ(winsim::scm::ClosedHandles(), kManagerThenService);
  ExpectNothingHeldAndNoFaults();
}

// Event Viewer finds the entries' text through the event source, the Services console
// shows the description, and the service manager restarts a crashed service: all of it
// is in place after the service is created and before it is started.
TEST_F(InstallControlServiceTest, RegistersEventSourceDescriptionAndRecoveryBeforeTheStart) {
  winsim::module::SetProgramPath(kProgram);
  winsim::TraceCalls(
      {"CreateServiceW", "RegCreateKeyExW", "RegSetValueExW", "RegCloseKey", "ChangeServiceConfig2W", "StartServiceW"});

  InstallControlService();

  EXPECT_EQ(winsim::ConsoleText(), "Tolmaric is installed.\n");
  EXPECT_EQ(winsim::TracedCalls(), (std::vector<std::string>{"CreateServiceW", "RegCreateKeyExW", "RegSetValueExW",
                                                             "RegSetValueExW", "RegCloseKey", "ChangeServiceConfig2W",
                                                             "ChangeServiceConfig2W", "StartServiceW"}));
  // The path without the quotes that ImagePath has.
  EXPECT_EQ(EventSourceValue(L"EventMessageFile"), ExpandString(kProgram));
  EXPECT_EQ(EventSourceValue(L"TypesSupported"), Dword(7));
  EXPECT_EQ(winsim::registry::ValueNames(HKEY_LOCAL_MACHINE, kEventSourceKey),
            (std::vector<std::wstring>{L"EventMessageFile", L"TypesSupported"}));

  auto service = winsim::scm::FindService(L"Tolmaric");
  ASSERT_TRUE(service.has_value());
  EXPECT_EQ(service->description, std::wstring(L"Turns the WLAN radios on and off to follow the laptop's radio "
                                               L"switch, unless airplane mode is on."));
  ASSERT_TRUE(service->failureActions.has_value());
  EXPECT_EQ(service->failureActions->resetPeriodS, 86400u);
  EXPECT_EQ(service->failureActions->actions,
            (std::vector<winsim::scm::RecoveryAction>{
                {SC_ACTION_RESTART, 60000}, {SC_ACTION_RESTART, 60000}, {SC_ACTION_NONE, 0}}));
  EXPECT_EQ(service->failureActions->rebootMessage, std::nullopt);
  EXPECT_EQ(service->failureActions->command, std::nullopt);
  // No SERVICE_CONFIG_FAILURE_ACTIONS_FLAG: a service that stops itself with exit code 0
  // (no device, a failed read) is not restarted.
  EXPECT_EQ(service->configChanges, (std::vector<DWORD>{SERVICE_CONFIG_DESCRIPTION, SERVICE_CONFIG_FAILURE_ACTIONS}));
  EXPECT_EQ(winsim::scm::ClosedHandles(), kManagerThenService);
  ExpectNothingHeldAndNoFaults();
}

TEST_F(InstallControlServiceTest, EventSourceLeftByAnEarlierInstallPointsAtTheNewProgram) {
  winsim::registry::SetValue(HKEY_LOCAL_MACHINE, kEventSourceKey, L"EventMessageFile", REG_EXPAND_SZ,
                             ExpandString(L"C:\\Old\\Tolmaric.exe").data);
  winsim::module::SetProgramPath(kProgram);

  InstallControlService();

  EXPECT_EQ(winsim::ConsoleText(), "Tolmaric is installed.\n");
  EXPECT_EQ(EventSourceValue(L"EventMessageFile"), ExpandString(kProgram));
  EXPECT_EQ(EventSourceValue(L"TypesSupported"), Dword(7));
  ExpectNothingHeldAndNoFaults();
}

// None of the additions is needed to run the service: each failure is one line, the
// rest is still done, and the service is started and reported installed as before.
struct AdditionFailure {
  const char* api;
  unsigned skip;  // calls of the API that succeed first
  const char* line;
  bool messageFile;  // EventMessageFile is set
  bool typesSupported;
  bool description;
  bool failureActions;
};

void PrintTo(const AdditionFailure& f, std::ostream* out) { *out << f.api << " fails after " << f.skip; }

class InstallAdditionFailureTest : public WinsimTest, public testing::WithParamInterface<AdditionFailure> {};

TEST_P(InstallAdditionFailureTest, PrintsOneLineAndTheInstallationGoesOn) {
  const AdditionFailure& failure = GetParam();
  winsim::module::SetProgramPath(kProgram);
  winsim::FailCall(failure.api, ERROR_ACCESS_DENIED, failure.skip);

  InstallControlService();

  EXPECT_EQ(winsim::ConsoleText(), std::string(failure.line) + "Tolmaric is installed.\n");
  EXPECT_EQ(EventSourceValue(L"EventMessageFile").has_value(), failure.messageFile);
  EXPECT_EQ(EventSourceValue(L"TypesSupported").has_value(), failure.typesSupported);
  auto service = winsim::scm::FindService(L"Tolmaric");
  ASSERT_TRUE(service.has_value());
  EXPECT_EQ(service->description.has_value(), failure.description);
  EXPECT_EQ(service->failureActions.has_value(), failure.failureActions);
  ASSERT_EQ(service->starts.size(), 1u);
  EXPECT_EQ(service->state, static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(winsim::scm::ClosedHandles(), kManagerThenService);
  ExpectNothingHeldAndNoFaults();
}

INSTANTIATE_TEST_SUITE_P(
    EachAddition, InstallAdditionFailureTest,
    testing::Values(
        AdditionFailure{"RegCreateKeyExW", 0, "RegCreateKeyEx failed w/err 0x00000005\n", false, false, true, true},
        AdditionFailure{"RegSetValueExW", 0, "RegSetValueEx(EventMessageFile) failed w/err 0x00000005\n", false, true,
                        true, true},
        AdditionFailure{"RegSetValueExW", 1, "RegSetValueEx(TypesSupported) failed w/err 0x00000005\n", true, false,
                        true, true},
        AdditionFailure{"ChangeServiceConfig2W", 0, "ChangeServiceConfig2(description) failed w/err 0x00000005\n", true,
                        true, false, true},
        AdditionFailure{"ChangeServiceConfig2W", 1, "ChangeServiceConfig2(failure actions) failed w/err 0x00000005\n",
                        true, true, true, false}));

TEST_F(InstallControlServiceTest, AdditionFailureAndStartFailureAreBothPrinted) {
  winsim::FailCall("ChangeServiceConfig2W", ERROR_INVALID_HANDLE);
  winsim::FailCall("StartServiceW", ERROR_FILE_NOT_FOUND);

  InstallControlService();

  EXPECT_EQ(winsim::ConsoleText(),
            "ChangeServiceConfig2(description) failed w/err 0x00000006\nStartSerive failed w/err 0x00000002\n");
  // Created but not started: registered with its event source, as an installed service is.
  EXPECT_TRUE(winsim::scm::FindService(L"Tolmaric").has_value());
  EXPECT_TRUE(winsim::registry::KeyExists(HKEY_LOCAL_MACHINE, kEventSourceKey));
  ExpectNothingHeldAndNoFaults();
}

// The 260-character buffer holds a path of 259 characters whole; a longer one comes back
// cut short and must not be registered.
const std::wstring kLongestPath = L"C:\\" + std::wstring(MAX_PATH - 1 - 3 - 4, L'x') + L".exe";

TEST_F(InstallControlServiceTest, LongestWholePathIsRegisteredWhole) {
  ASSERT_EQ(kLongestPath.size(), static_cast<size_t>(MAX_PATH - 1));
  winsim::module::SetProgramPath(kLongestPath);

  InstallControlService();

  EXPECT_EQ(winsim::ConsoleText(), "Tolmaric is installed.\n");
  auto service = winsim::scm::FindService(L"Tolmaric");
  ASSERT_TRUE(service.has_value());
  EXPECT_EQ(service->config.binaryPath, L"\"" + kLongestPath + L"\"");
  ExpectNothingHeldAndNoFaults();
}

TEST_F(InstallControlServiceTest, CutPathIsRefusedBeforeTheManagerIsOpened) {
  winsim::module::SetProgramPath(kLongestPath + L"x");

  InstallControlService();

  EXPECT_EQ(winsim::ConsoleText(), "GetModuleFileName failed w/err 0x0000007a\n");
  EXPECT_EQ(winsim::CallCount("OpenSCManagerW"), 0u);
  EXPECT_FALSE(winsim::scm::FindService(L"Tolmaric").has_value());
  ExpectNothingHeldAndNoFaults();
}

struct InstallFailure {
  const char* api;
  DWORD error;
  const char* text;
  bool installed;  // the service stays registered
  std::vector<std::wstring> closed;
};

void PrintTo(const InstallFailure& f, std::ostream* out) { *out << f.api << " fails with " << f.error; }

class InstallFailureTest : public WinsimTest, public testing::WithParamInterface<InstallFailure> {};

TEST_P(InstallFailureTest, PrintsTheFailedCallAndClosesWhatWasOpen) {
  const InstallFailure& failure = GetParam();
  winsim::FailCall(failure.api, failure.error);

  InstallControlService();

  EXPECT_EQ(winsim::ConsoleText(), failure.text);
  EXPECT_EQ(winsim::scm::FindService(L"Tolmaric").has_value(), failure.installed);
  // The event source is registered only for a service that was created.
  EXPECT_EQ(winsim::registry::KeyExists(HKEY_LOCAL_MACHINE, kEventSourceKey), failure.installed);
  EXPECT_EQ(winsim::scm::ClosedHandles(), failure.closed);
  ExpectNothingHeldAndNoFaults();
}

INSTANTIATE_TEST_SUITE_P(
    EachCall, InstallFailureTest,
    testing::Values(
        InstallFailure{
            "GetModuleFileNameW", ERROR_NOT_ENOUGH_MEMORY, "GetModuleFileName failed w/err 0x00000008\n", false, {}},
        InstallFailure{
            "OpenSCManagerW", ERROR_SERVICE_DATABASE_LOCKED, "OpenSCManager failed w/err 0x0000041f\n", false, {}},
        InstallFailure{"CreateServiceW", ERROR_INVALID_PARAMETER, "CreateService failed w/err 0x00000057\n", false,
                       kManagerOnly},
        // Created but not started: it stays installed, and "is installed" is not claimed.
        InstallFailure{"StartServiceW", ERROR_FILE_NOT_FOUND, "StartSerive failed w/err 0x00000002\n", true,
                       kManagerThenService}));

TEST_F(InstallControlServiceTest, ExistingServiceKeepsItsConfiguration) {
  winsim::scm::ServiceConfig earlier;
  earlier.name = L"Tolmaric";
  earlier.displayName = L"Earlier Tolmaric";
  earlier.startType = SERVICE_DEMAND_START;
  earlier.binaryPath = L"C:\\Old\\Tolmaric.exe";
  winsim::scm::AddService(earlier);

  InstallControlService();

  EXPECT_EQ(winsim::ConsoleText(), "CreateService failed w/err 0x00000431\n");
  auto service = winsim::scm::FindService(L"Tolmaric");
  ASSERT_TRUE(service.has_value());
  EXPECT_EQ(service->config.displayName, L"Earlier Tolmaric");
  EXPECT_EQ(service->config.startType, static_cast<DWORD>(SERVICE_DEMAND_START));
  EXPECT_EQ(service->config.binaryPath, L"C:\\Old\\Tolmaric.exe");
  EXPECT_TRUE(service->starts.empty());
  EXPECT_EQ(winsim::CallCount("StartServiceW"), 0u);
  // Nothing of the new registration touches the service that was there.
  EXPECT_FALSE(winsim::registry::KeyExists(HKEY_LOCAL_MACHINE, kEventSourceKey));
  EXPECT_EQ(service->description, std::nullopt);
  EXPECT_TRUE(service->configChanges.empty());
  EXPECT_EQ(winsim::scm::ClosedHandles(), kManagerOnly);
  ExpectNothingHeldAndNoFaults();
}

TEST_F(InstallControlServiceTest, CallerWithoutAdministratorRightsIsRefusedByTheManager) {
  winsim::scm::SetAdministrator(false);

  InstallControlService();

  EXPECT_EQ(winsim::ConsoleText(), "OpenSCManager failed w/err 0x00000005\n");
  EXPECT_EQ(winsim::CallCount("CreateServiceW"), 0u);
  EXPECT_FALSE(winsim::scm::FindService(L"Tolmaric").has_value());
  EXPECT_EQ(winsim::scm::ClosedHandles(), std::vector<std::wstring>{});
  ExpectNothingHeldAndNoFaults();
}

}  // namespace
