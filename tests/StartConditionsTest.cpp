// What the setup asks of the machine before anything else: administrator rights (the
// Administrators group in the token) and Windows on an x86-64 processor.
#include <windows.h>

#include "Administrator.h"
#include "NativeMachine.h"
#include "WinsimFixture.h"
#include "winsim/control_security.h"
#include "winsim/control_system.h"

namespace {

class StartConditionsTest : public WinsimTest {};

TEST_F(StartConditionsTest, OnlyAnAdministratorsTokenCounts) {
  EXPECT_TRUE(RunsAsAdministrator());
  bool fStandardUser = true;
  winsim::security::RunAs(winsim::security::StandardUserToken(),
                          [&fStandardUser] { fStandardUser = RunsAsAdministrator(); });
  EXPECT_FALSE(fStandardUser);
  bool fSystem = false;
  winsim::security::RunAs(winsim::security::SystemToken(), [&fSystem] { fSystem = RunsAsAdministrator(); });
  EXPECT_TRUE(fSystem);
  winsim::FailCall("CheckTokenMembership", ERROR_ACCESS_DENIED);
  EXPECT_FALSE(RunsAsAdministrator());
  ExpectNothingHeldAndNoFaults();
}

// winsim's kernel32 has no IsWow64Process2 (a Windows before 10 1511): the machine's
// architecture decides.
TEST_F(StartConditionsTest, OnlyANativeX64MachineCounts) {
  EXPECT_TRUE(RunsOnNativeAmd64());
  winsim::system::SetNativeArchitecture(PROCESSOR_ARCHITECTURE_ARM64);
  EXPECT_FALSE(RunsOnNativeAmd64());
  winsim::system::SetNativeArchitecture(PROCESSOR_ARCHITECTURE_INTEL);
  EXPECT_FALSE(RunsOnNativeAmd64());
  ExpectNothingHeldAndNoFaults();
}

}  // namespace
