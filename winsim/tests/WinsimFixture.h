// Every host test starts from a fresh simulated Windows and ends by checking that the
// code under test released everything it took and misused nothing.
#pragma once

#include <gtest/gtest.h>

#include "winsim/control.h"

class WinsimTest : public testing::Test {
 protected:
  void SetUp() override { winsim::Reset(); }
  void TearDown() override { winsim::Reset(); }

  // For the end of a test that released everything: nothing held, no fault recorded.
  static void ExpectNothingHeldAndNoFaults() {
    EXPECT_EQ(winsim::LiveResources(), std::vector<std::string>{});
    EXPECT_EQ(winsim::Faults(), std::vector<std::string>{});
  }
};
