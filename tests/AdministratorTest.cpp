// Administrator rights as the setup asks for them: the Administrators group in the token.
#include <windows.h>

#include "Administrator.h"
#include "WinsimFixture.h"
#include "winsim/control_security.h"

namespace {

class AdministratorTest : public WinsimTest {};

TEST_F(AdministratorTest, OnlyAnAdministratorsTokenCounts) {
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

}  // namespace
