// The switch device's path from SetupAPI: the first present interface's path copied
// whole, and every failure path with its text, its order of release (the set destroyed
// before the allocation failure's message) and nothing held afterwards.
#include <windows.h>

#include "CaseName.h"
#include "RadioSwitchDevice.h"
#include "SwitchDevicePath.h"
#include "WinsimFixture.h"
#include "winsim/control_setupapi.h"

namespace {

const wchar_t kDevicePath[] = L"\\\\?\\root#ulvo_switch#0000#{248801f3-19f5-472c-a8ae-36085db2c0a5}";
const std::vector<std::string> kTraced = {"SetupDiDestroyDeviceInfoList", "LocalFree", winsim::kConsoleTextTrace};
const char* const kDestroyed = "SetupDiDestroyDeviceInfoList";
const char* const kFreed = "LocalFree";
const char* const kPrinted = winsim::kConsoleTextTrace;

// A path of that many characters, the interface's GUID at its end.
std::wstring PathOfLength(size_t length) {
  std::wstring path = L"\\\\?\\root#ulvo_switch#0000#{248801f3-19f5-472c-a8ae-36085db2c0a5}";
  path.insert(8, length - path.size(), L'x');
  return path;
}

using SwitchDevicePathTest = WinsimTest;

TEST_F(SwitchDevicePathTest, CopiesTheFirstInterfacesWholePathUpToTheLongestThatFits) {
  for (const std::wstring& path : {std::wstring(kDevicePath), PathOfLength(MAX_PATH - 1)}) {
    SCOPED_TRACE(path.size());
    winsim::Reset();
    winsim::setupapi::AddInterface(GUID_DEVINTERFACE_RADIO_SWITCH, path);
    winsim::setupapi::AddInterface(GUID_DEVINTERFACE_RADIO_SWITCH, L"\\\\?\\root#second#0000");
    winsim::TraceCalls(kTraced);
    WCHAR szPath[MAX_PATH] = L"unchanged";

    EXPECT_TRUE(FindSwitchDevicePath(szPath));

    EXPECT_EQ(std::wstring(szPath), path);
    EXPECT_EQ(winsim::TracedCalls(), (std::vector<std::string>{kDestroyed, kFreed}));
    EXPECT_EQ(winsim::ConsoleText(), "");
    ExpectNothingHeldAndNoFaults();
  }
}

struct LookupFailure {
  const char* name;
  const char* failingApi;  // made to fail once after `skip` calls, or null
  unsigned skip;
  std::wstring interfacePath;  // none when empty
  const char* text;
  std::vector<std::string> trace;
  unsigned allocations;
};

void PrintTo(const LookupFailure& c, std::ostream* out) { *out << c.name; }

class SwitchDevicePathFailureTest : public WinsimTest, public testing::WithParamInterface<LookupFailure> {};

TEST_P(SwitchDevicePathFailureTest, FailsWithItsTextReleasingEverythingInOrder) {
  const LookupFailure& c = GetParam();
  if (!c.interfacePath.empty()) winsim::setupapi::AddInterface(GUID_DEVINTERFACE_RADIO_SWITCH, c.interfacePath);
  if (c.failingApi != nullptr) winsim::FailCall(c.failingApi, ERROR_NOT_ENOUGH_MEMORY, c.skip);
  winsim::TraceCalls(kTraced);
  WCHAR szPath[MAX_PATH] = L"unchanged";

  EXPECT_FALSE(FindSwitchDevicePath(szPath));

  EXPECT_EQ(winsim::ConsoleText(), c.text);
  EXPECT_EQ(winsim::TracedCalls(), c.trace);
  EXPECT_EQ(winsim::CallCount("LocalAlloc"), c.allocations);
  if (c.interfacePath.size() >= MAX_PATH) {
    EXPECT_EQ(std::wstring(szPath), c.interfacePath.substr(0, MAX_PATH - 1));
  } else {
    EXPECT_EQ(std::wstring(szPath), L"unchanged");
  }
  ExpectNothingHeldAndNoFaults();
}

INSTANTIATE_TEST_SUITE_P(
    EveryPath, SwitchDevicePathFailureTest,
    testing::Values(
        LookupFailure{
            "NoDeviceSet", "SetupDiGetClassDevsW", 0, kDevicePath, "SetupDiGetClassDevs failed!\n", {kPrinted}, 0},
        LookupFailure{
            "NoPresentInterface", nullptr, 0, L"", "SetupDiEnumDeviceInterfaces failed.\n", {kPrinted, kDestroyed}, 0},
        // A size query that gives no size must not lead to a block too small for the
        // record's size member (ASan would see the write past it).
        LookupFailure{"SizeQueryWithoutASize", "SetupDiGetDeviceInterfaceDetailW", 0, kDevicePath, "", {kDestroyed}, 0},
        LookupFailure{
            "AllocationFails", "LocalAlloc", 0, kDevicePath, "Failed to allocate memory.\n", {kDestroyed, kPrinted}, 1},
        LookupFailure{
            "SecondDetailCallFails", "SetupDiGetDeviceInterfaceDetailW", 1, kDevicePath, "", {kDestroyed, kFreed}, 1},
        // The buffer holds the first 259 characters and the null: a path that names
        // another device is never passed for this one.
        LookupFailure{"PathCutTo259Characters", nullptr, 0, PathOfLength(MAX_PATH), "", {kDestroyed, kFreed}, 1}),
    CaseName());

}  // namespace
