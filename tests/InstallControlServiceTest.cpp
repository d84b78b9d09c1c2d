// Installing registers the program's own executable with the exact configuration, starts
// it, and reports every failure with the failed call's name and error code; every
// service handle is closed, the manager's first.
#include <windows.h>

#include "InstallControlService.h"
#include "WinsimFixture.h"
#include "winsim/control_module.h"
#include "winsim/control_service_database.h"

namespace {

using InstallControlServiceTest = WinsimTest;

const std::wstring kProgram = L"C:\\Program Files\\Tolmaric\\Tolmaric.exe";
const std::vector<std::wstring> kManagerThenService = {L"manager", L"service Tolmaric"};
const std::vector<std::wstring> kManagerOnly = {L"manager"};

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
  EXPECT_EQ(service->createAccess, 0x10u);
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
  EXPECT_EQ(winsim::scm::ClosedHandles(), failure.closed);
  ExpectNothingHeldAndNoFaults();
}

INSTANTIATE_TEST_SUITE_P(
    EachCall, InstallFailureTest,
    testing::Values(
        InstallFailure{"GetModuleFileNameW", ERROR_NOT_ENOUGH_MEMORY, "GetModuleFileName failed w/err 0x00000008\n",
                       false, {}},
        InstallFailure{"OpenSCManagerW", ERROR_SERVICE_DATABASE_LOCKED, "OpenSCManager failed w/err 0x0000041f\n",
                       false, {}},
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
