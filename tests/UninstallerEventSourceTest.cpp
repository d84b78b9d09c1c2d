// The uninstaller's first step takes the service's event source away with the service,
// and its log and console stay as they were: no record and no line of its own.
#include <windows.h>

#include <algorithm>

#include "UninstallerFixture.h"
#include "winsim/control_module.h"
#include "winsim/control_registry.h"
#include "winsim/control_service_database.h"

int wmain(int argc, wchar_t* argv[]);

namespace {

const wchar_t kEventSourceKey[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Tolmaric";

class UninstallerEventSourceTest : public UninstallerTest {
 protected:
  static int Run() {
    std::wstring program = L"C:\\Program Files\\Tolmaric\\Morvathen.exe";
    wchar_t* argv[] = {program.data(), nullptr};
    return wmain(1, argv);
  }
};

TEST_F(UninstallerEventSourceTest, FirstStepDeletesTheKeyWithTheService) {
  winsim::scm::ServiceConfig config;
  config.name = config.displayName = L"Tolmaric";
  winsim::scm::AddService(config, SERVICE_STOPPED);
  winsim::registry::SetDword(HKEY_LOCAL_MACHINE, kEventSourceKey, L"TypesSupported", 7);

  CaptureOutput();
  EXPECT_EQ(Run(), 0);
  std::vector<std::string> output = Lines(CapturedOutput());

  EXPECT_FALSE(winsim::registry::KeyExists(HKEY_LOCAL_MACHINE, kEventSourceKey));
  EXPECT_FALSE(winsim::scm::FindService(L"Tolmaric").has_value());
  // The step's console text is the removal's line and nothing more.
  auto step1 = std::find(output.begin(), output.end(), "INFO -- Step 1: Uninstall control service  \r");
  ASSERT_NE(step1, output.end());
  ASSERT_LT(step1 + 2, output.end());
  EXPECT_EQ(step1[1], "Tolmaric is removed.");
  EXPECT_EQ(step1[2], "INFO -- Step 2: Uninstall device driver  \r");
  std::vector<std::string> log = Lines(LogBytes());
  auto logStep1 = std::find(log.begin(), log.end(), "INFO -- Step 1: Uninstall control service  \r");
  ASSERT_NE(logStep1, log.end());
  ASSERT_LT(logStep1 + 1, log.end());
  EXPECT_EQ(logStep1[1], "INFO -- Step 2: Uninstall device driver  \r");
  ExpectNothingHeldAndNoFaults();
}

TEST_F(UninstallerEventSourceTest, MissingServiceLeavesAnyKeyAlone) {
  winsim::registry::SetDword(HKEY_LOCAL_MACHINE, kEventSourceKey, L"TypesSupported", 7);

  EXPECT_EQ(Run(), 0);

  EXPECT_TRUE(winsim::registry::KeyExists(HKEY_LOCAL_MACHINE, kEventSourceKey));
  ExpectNothingHeldAndNoFaults();
}

}  // namespace
