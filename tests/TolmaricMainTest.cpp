// The service program's command line: the first argument alone decides between install,
// remove, silence and the service run; the exit code is 0 on every path.
#include <windows.h>

#include <winioctl.h>

#include <algorithm>
#include <thread>

#include "RadioSwitchDevice.h"
#include "ServiceEntry.h"
#include "ServiceHarness.h"
#include "ServiceSource.h"
#include "WinsimFixture.h"
#include "winsim/control_device.h"
#include "winsim/control_module.h"
#include "winsim/control_service_database.h"
#include "winsim/control_setupapi.h"
#include "winsim/control_wlan.h"

namespace {

using Arguments = std::vector<std::wstring>;

const char kUsage[] =
    "Parameters:\n"
    " -install  to install the service.\n"
    " -remove   to remove the service.\n";

// Runs the entry with the program's path as argv[0] and a null after the last argument,
// as the C runtime passes them.
int RunWith(const Arguments& arguments) {
  Arguments storage = {L"C:\\Program Files\\Tolmaric\\Tolmaric.exe"};
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  std::vector<wchar_t*> argv;
  for (std::wstring& argument : storage) argv.push_back(argument.data());
  argv.push_back(nullptr);
  return TolmaricMain(static_cast<int>(storage.size()), argv.data());
}

void AddStoppedTolmaric() {
  winsim::scm::ServiceConfig config;
  config.name = config.displayName = L"Tolmaric";
  config.binaryPath = L"\"C:\\Program Files\\Tolmaric\\Tolmaric.exe\"";
  winsim::scm::AddService(config, SERVICE_STOPPED);
}

class CommandLineTest : public WinsimTest, public testing::WithParamInterface<Arguments> {};

using InstallOptionTest = CommandLineTest;

TEST_P(InstallOptionTest, InstallsAndReturnsZero) {
  EXPECT_EQ(RunWith(GetParam()), 0);

  EXPECT_EQ(winsim::ConsoleText(), "Tolmaric is installed.\n");
  EXPECT_TRUE(winsim::scm::FindService(L"Tolmaric").has_value());
  EXPECT_EQ(winsim::CallCount("DeleteService"), 0u);
  EXPECT_EQ(winsim::CallCount("StartServiceCtrlDispatcherW"), 0u);
  ExpectNothingHeldAndNoFaults();
}

INSTANTIATE_TEST_SUITE_P(AnyCaseEitherPrefix, InstallOptionTest,
                         testing::Values(Arguments{L"-install"}, Arguments{L"/install"}, Arguments{L"-INSTALL"},
                                         Arguments{L"/InStAlL"},
                                         // Only the first argument counts.
                                         Arguments{L"/Install", L"-remove"}));

using RemoveOptionTest = CommandLineTest;

TEST_P(RemoveOptionTest, RemovesAndReturnsZero) {
  AddStoppedTolmaric();

  EXPECT_EQ(RunWith(GetParam()), 0);

  EXPECT_EQ(winsim::ConsoleText(), "Tolmaric is removed.\n");
  EXPECT_FALSE(winsim::scm::FindService(L"Tolmaric").has_value());
  EXPECT_EQ(winsim::CallCount("CreateServiceW"), 0u);
  EXPECT_EQ(winsim::CallCount("StartServiceCtrlDispatcherW"), 0u);
  ExpectNothingHeldAndNoFaults();
}

INSTANTIATE_TEST_SUITE_P(AnyCaseEitherPrefix, RemoveOptionTest,
                         testing::Values(Arguments{L"-remove"}, Arguments{L"/remove"}, Arguments{L"-REMOVE"},
                                         Arguments{L"/rEmOvE"}, Arguments{L"-Remove", L"-install"}));

using UnknownOptionTest = CommandLineTest;

TEST_P(UnknownOptionTest, EndsSilentlyWithZero) {
  EXPECT_EQ(RunWith(GetParam()), 0);

  EXPECT_EQ(winsim::ConsoleText(), "");
  EXPECT_EQ(winsim::CallCount("GetModuleFileNameW"), 0u);
  EXPECT_EQ(winsim::CallCount("OpenSCManagerW"), 0u);
  EXPECT_EQ(winsim::CallCount("StartServiceCtrlDispatcherW"), 0u);
  ExpectNothingHeldAndNoFaults();
}

INSTANTIATE_TEST_SUITE_P(NeitherWord, UnknownOptionTest,
                         testing::Values(Arguments{L"-"}, Arguments{L"/"}, Arguments{L"--install"},
                                         Arguments{L"//remove"}, Arguments{L"-instal"}, Arguments{L"-installer"},
                                         Arguments{L"/remove2"}, Arguments{L"-help"}, Arguments{L"- install"},
                                         Arguments{L"-", L"-install"},
                                         // Letters that a locale's case rules fold onto i and s are not ASCII.
                                         Arguments{L"-\u0131nstall"}, Arguments{L"/in\u017Ftall"},
                                         Arguments{L"-remove\u00A0"}));

using ServiceRunTest = CommandLineTest;

// Started by hand, the dispatcher cannot reach the Service Control Manager.
TEST_P(ServiceRunTest, PrintsUsageThenTheDispatcherFailure) {
  EXPECT_EQ(RunWith(GetParam()), 0);

  EXPECT_EQ(winsim::ConsoleText(), std::string(kUsage) + "Service failed to run w/err 0x00000427\n");
  EXPECT_EQ(winsim::CallCount("StartServiceCtrlDispatcherW"), 1u);
  EXPECT_EQ(winsim::CallCount("OpenSCManagerW"), 0u);
  ExpectNothingHeldAndNoFaults();
}

INSTANTIATE_TEST_SUITE_P(NoOption, ServiceRunTest,
                         testing::Values(Arguments{}, Arguments{L""}, Arguments{L"install"}, Arguments{L"remove"},
                                         Arguments{L"\\install"}, Arguments{L"install", L"-install"}));

using FirstCallTest = CommandLineTest;

// Before anything else, whatever the command line: from then on the process takes
// libraries from the system folder alone.
TEST_P(FirstCallTest, LimitsLibrarySearchToTheSystemFolder) {
  AddStoppedTolmaric();
  winsim::TraceCalls(
      {"SetDefaultDllDirectories", "GetModuleFileNameW", "OpenSCManagerW", "StartServiceCtrlDispatcherW"});

  EXPECT_EQ(RunWith(GetParam()), 0);

  std::vector<std::string> traced = winsim::TracedCalls();
  ASSERT_GE(traced.size(), 2u);
  EXPECT_EQ(traced[0], "SetDefaultDllDirectories");
  EXPECT_EQ(std::count(traced.begin(), traced.end(), "SetDefaultDllDirectories"), 1);
  EXPECT_EQ(winsim::module::DefaultDllDirectoryCalls(), std::vector<DWORD>{LOAD_LIBRARY_SEARCH_SYSTEM32});
}

INSTANTIATE_TEST_SUITE_P(EveryPath, FirstCallTest,
                         testing::Values(Arguments{}, Arguments{L"-install"}, Arguments{L"/remove"}));

using TolmaricMainTest = WinsimTest;

// A Windows without that call (Vista and 7 before the update that brought it) starts
// the program, which takes the call at run time, and installs; the WLAN library comes
// from the system folder by its full path there.
TEST_F(TolmaricMainTest, WithoutTheSearchLimitTheProgramStillInstallsAndLoadsTheSystemFoldersWlanLibrary) {
  winsim::module::RemoveDllDirectoryFunctions();

  EXPECT_EQ(RunWith({L"-install"}), 0);

  EXPECT_EQ(winsim::ConsoleText(), "Tolmaric is installed.\n");
  EXPECT_TRUE(winsim::scm::FindService(L"Tolmaric").has_value());
  EXPECT_EQ(winsim::CallCount("SetDefaultDllDirectories"), 0u);
  ExpectNothingHeldAndNoFaults();

  winsim::wlan::AddInterface({{dot11_radio_state_on, dot11_radio_state_on}});
  {
    CServiceSource service;
    EXPECT_TRUE(service.TryQueryWlanState());
  }
  EXPECT_EQ(winsim::module::LibraryLoads(),
            (std::vector<winsim::module::LibraryLoad>{
                {L"C:\\Windows\\system32\\wlanapi.dll", LOAD_WITH_ALTERED_SEARCH_PATH}}));
  ExpectNothingHeldAndNoFaults();
}

TEST_F(TolmaricMainTest, ServiceRunPrintsTheDispatchersErrorCode) {
  winsim::FailCall("StartServiceCtrlDispatcherW", ERROR_INVALID_DATA);

  EXPECT_EQ(RunWith({}), 0);

  EXPECT_EQ(winsim::ConsoleText(), std::string(kUsage) + "Service failed to run w/err 0x0000000d\n");
  ExpectNothingHeldAndNoFaults();
}

// A service object that cannot be built completely (without the framework's own event,
// nothing would tell when the service thread has left the object) is never handed to the
// dispatcher: no service thread touches it, the entry says why on the console (the
// dispatcher call's result and last error) and in the event log, and returns with
// nothing left behind.
TEST_F(TolmaricMainTest, ServiceRunWithAnIncompleteServiceObjectStartsNothing) {
  winsim::scm::LaunchAsService();
  winsim::FailCall("CreateEventW", ERROR_NOT_ENOUGH_MEMORY);

  EXPECT_EQ(RunWith({}), 0);

  EXPECT_EQ(winsim::ConsoleText(), std::string(kUsage) + "Service failed to run w/err 0x00000008\n");
  EXPECT_EQ(LoggedEntries(), std::vector<LoggedEntry>{Error(L"CreateEvent failed w/err 0x00000008")});
  EXPECT_EQ(winsim::CallCount("StartServiceCtrlDispatcherW"), 0u);
  EXPECT_EQ(winsim::CallCount("RegisterServiceCtrlHandlerExW"), 0u);
  EXPECT_EQ(winsim::scm::Reports().size(), 0u);
  EXPECT_FALSE(winsim::scm::ServiceMainReturned());
  ExpectNothingHeldAndNoFaults();
}

// Started by the Service Control Manager, the entry runs the service until it stops and
// returns only once every thread has left the service object it destroys.
TEST_F(TolmaricMainTest, ServiceRunReturnsOnlyAfterEveryThreadLeftTheService) {
  const wchar_t path[] = L"\\\\?\\root#ulvo_switch#0000#{248801f3-19f5-472c-a8ae-36085db2c0a5}";
  winsim::setupapi::AddInterface(GUID_DEVINTERFACE_RADIO_SWITCH, path);
  winsim::device::Install(path);
  winsim::wlan::AddInterface({{dot11_radio_state_on, dot11_radio_state_on}});
  // The stop arrives while the worker applies a request; the worker is still busy with
  // it when the dispatcher returns.
  winsim::wlan::OnSetInterface([] { winsim::scm::SendControl(SERVICE_CONTROL_STOP); });
  winsim::scm::LaunchAsService();

  int result = -1;
  std::thread mainThread([&] { result = RunWith({}); });
  ASSERT_TRUE(winsim::device::WaitForPendingRead());
  winsim::device::QueueValue(0);
  mainThread.join();

  EXPECT_EQ(result, 0);
  EXPECT_EQ(winsim::ConsoleText().substr(0, sizeof(kUsage) - 1), kUsage);
  EXPECT_EQ(winsim::ConsoleText().find("Service failed to run"), std::string::npos);
  // The entry returns once the service main function has made its last touch of the
  // object; that function then only has to return to the dispatcher, which it does, and
  // neither it nor the worker used anything of the destroyed object on the way (that
  // would show as a fault on a closed handle).
  EXPECT_TRUE(winsim::scm::WaitForServiceMainReturn());
  std::vector<LoggedEntry> entries = LoggedEntries();
  ASSERT_GE(entries.size(), 3u);
  // The worker finished its request before the entry destroyed the object.
  EXPECT_NE(std::find(entries.begin(), entries.end(), Info(L"Wlan state is OFF")), entries.end());
  EXPECT_NE(std::find(entries.begin(), entries.end(), Info(L"Cannot read device!")), entries.end());
  ExpectNothingHeldAndNoFaults();
}

}  // namespace
