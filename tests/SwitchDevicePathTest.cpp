// The switch device's path from SetupAPI: what the lookup does when the size query of
// the interface detail gives no usable size.
#include <windows.h>

#include "RadioSwitchDevice.h"
#include "SwitchDevicePath.h"
#include "WinsimFixture.h"
#include "winsim/control_setupapi.h"

namespace {

const wchar_t kDevicePath[] = L"\\\\?\\root#ulvo_switch#0000#{248801f3-19f5-472c-a8ae-36085db2c0a5}";

using SwitchDevicePathTest = WinsimTest;

TEST_F(SwitchDevicePathTest, FindsTheFirstInterfacesPath) {
  winsim::setupapi::AddInterface(GUID_DEVINTERFACE_RADIO_SWITCH, kDevicePath);
  WCHAR szPath[MAX_PATH] = L"unchanged";
  EXPECT_TRUE(FindSwitchDevicePath(szPath));
  EXPECT_STREQ(szPath, kDevicePath);
  EXPECT_EQ(winsim::CallCount("LocalAlloc"), 1u);
  ExpectNothingHeldAndNoFaults();
}

// A size query that fails without giving a size must not lead to a block too small for
// the record's size member (ASan would see the write past it).
TEST_F(SwitchDevicePathTest, ASizeQueryWithoutASizeAllocatesNothingAndFails) {
  winsim::setupapi::AddInterface(GUID_DEVINTERFACE_RADIO_SWITCH, kDevicePath);
  winsim::FailCall("SetupDiGetDeviceInterfaceDetailW", ERROR_GEN_FAILURE);
  WCHAR szPath[MAX_PATH] = L"unchanged";
  EXPECT_FALSE(FindSwitchDevicePath(szPath));
  EXPECT_EQ(winsim::CallCount("SetupDiGetDeviceInterfaceDetailW"), 1u);
  EXPECT_EQ(winsim::CallCount("LocalAlloc"), 0u);
  EXPECT_EQ(winsim::CallCount("SetupDiDestroyDeviceInfoList"), 1u);
  EXPECT_EQ(winsim::ConsoleText(), "");
  EXPECT_STREQ(szPath, L"unchanged");
  ExpectNothingHeldAndNoFaults();
}

}  // namespace
