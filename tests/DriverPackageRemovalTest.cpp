// Driver package removal: every compatible driver of a device (excluded ones included)
// printed and uninstalled in list order, the outcome records with their error names,
// the restart notice, DIFxAPI events as records, and the driver list always destroyed.
#include <windows.h>
#include <setupapi.h>

#include "CaseName.h"
#include "DriverPackageRemoval.h"
#include "UninstallerFixture.h"
#include "winsim/control_difxapi.h"
#include "winsim/control_setupapi.h"

namespace {

namespace sim = winsim::setupapi;
namespace difx = winsim::difxapi;

const wchar_t kInf1[] = L"C:\\Windows\\INF\\oem1.inf";
const wchar_t kInf2[] = L"C:\\Windows\\INF\\oem2.inf";
// Records are compared whole, so the two blanks and the carriage return at the end are part of the
// expected text.
const char kUninstalling[] = "INFO -- UninstallDriverByInf Uninstalling driver package  \r";
const char kReboot[] = "INFO -- Machine will have to be rebooted to complete uninstall  \r";

std::string Uninstalled(const std::string& inf) {
  return "INFO -- UninstallDriverByInf Uninstalled driver package, inf path:  " + inf + "  \r";
}
// `code` is the error code already written in decimal, as the log shows it, never in hexadecimal.
std::string FailedWith(const std::string& code) {
  return "ERROR -- UninstallDriverByInf failed with error code:  " + code + "  \r";
}

class DriverPackageRemovalTest : public UninstallerTest {
 protected:
  void SetUp() override {
    // The base fixture is set up first, and the log is configured on top of it. The tests then
    // read the records back through LogBytes.
    UninstallerTest::SetUp();
    ConfigureLog();
  }

  // Runs the handler on the first present device, as the lookup would.
  void RemoveFromFirstDevice() {
    HDEVINFO set =
        SetupDiGetClassDevsExW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT, nullptr, nullptr, nullptr);
    // The ASSERT macros return from this helper only. The test that called it goes on to its own
    // checks.
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVINFO_DATA element{};
    element.cbSize = sizeof element;
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &element));
    // The element is valid only together with its set, so the set has to stay open until the
    // handler has returned.
    RemoveDeviceDriverPackages(set, &element);
    SetupDiDestroyDeviceInfoList(set);
  }

  // Gives the paths in call order and checks the other arguments of each call on the way. Flags of
  // 0 request none of DIFxAPI's options, DRIVER_PACKAGE_FORCE among them, and the restart notice
  // depends on the reboot flag being passed.
  static std::vector<std::wstring> UninstalledInfs() {
    std::vector<std::wstring> infs;
    for (const difx::UninstallCall& call : difx::UninstallCalls()) {
      EXPECT_EQ(call.flags, 0u);
      EXPECT_FALSE(call.installerInfoGiven);
      EXPECT_TRUE(call.rebootFlagGiven);
      infs.push_back(call.infPath);
    }
    return infs;
  }
};

TEST_F(DriverPackageRemovalTest, EveryListedDriverIsPrintedAndUninstalledInListOrder) {
  sim::Device device(L"ACPI\\ULVOABC6\\0");
  // Both flag fields start with a bit set, so the checks at the end can tell whether the handler
  // keeps what was there or overwrites it.
  device.installFlags = 0x4;
  device.installFlagsEx = 0x10;
  // The second is excluded: only DI_FLAGSEX_ALLOWEXCLUDEDDRVS lists it.
  device.drivers = {sim::Driver(kInf1), sim::Driver(kInf2, L"", {}, true)};
  sim::AddDevice(device);

  // Capturing has to start before the handler runs, since the order of path lines and records is
  // checked from this one stream.
  CaptureOutput();
  RemoveFromFirstDevice();
  std::string output = CapturedOutput();

  const std::vector<std::string> first = {kUninstalling, Uninstalled("C:\\Windows\\INF\\oem1.inf")};
  const std::vector<std::string> second = {kUninstalling, Uninstalled("C:\\Windows\\INF\\oem2.inf")};
  EXPECT_EQ(Lines(LogBytes()), Join({first, second}));
  // On the console each driver's INF path comes ahead of its records.
  EXPECT_EQ(Lines(output), Join({{"Found driver inf path: C:\\Windows\\INF\\oem1.inf"},
                                 first,
                                 {"Found driver inf path: C:\\Windows\\INF\\oem2.inf"},
                                 second}));
  // ConsoleText holds only the path lines, although the captured output above contains the log
  // records as well.
  EXPECT_EQ(winsim::ConsoleText(),
            "Found driver inf path: C:\\Windows\\INF\\oem1.inf\nFound driver inf path: C:\\Windows\\INF\\oem2.inf\n");
  EXPECT_EQ(UninstalledInfs(), (std::vector<std::wstring>{kInf1, kInf2}));
  // The parameters are written once for the device, not once for each driver.
  ASSERT_EQ(sim::InstallParamsWrites().size(), 1u);
  EXPECT_EQ(sim::InstallParamsWrites()[0].flags, 0x4u);
  // DI_FLAGSEX_ALLOWEXCLUDEDDRVS is 0x800. Added to the 0x10 that was already set, it gives 0x810,
  // while the plain flags stay at 0x4.
  EXPECT_EQ(sim::InstallParamsWrites()[0].flagsEx, 0x810u);
  ExpectNothingHeldAndNoFaults();
}

TEST_F(DriverPackageRemovalTest, DetailTooSmallForTheIdsStillCountsAndOtherDetailFailuresSkip) {
  sim::Device device(L"ACPI\\ULVOABC6\\0");
  // The hardware IDs of the first driver do not fit a detail structure of fixed size. SetupAPI
  // then reports ERROR_INSUFFICIENT_BUFFER although the INF path is filled in, so the driver still
  // counts. The second fails with ERROR_INVALID_PARAMETER and is passed over, and the walk has to
  // go on to the third.
  device.drivers = {sim::Driver(kInf1, L"", {L"ACPI\\ULVOABC6", L"ACPI\\ULVO0000"}),
                    sim::Driver(L"C:\\Windows\\INF\\broken.inf", L"", {}, false, ERROR_INVALID_PARAMETER),
                    sim::Driver(kInf2)};
  sim::AddDevice(device);
  RemoveFromFirstDevice();
  EXPECT_EQ(winsim::ConsoleText(),
            "Found driver inf path: C:\\Windows\\INF\\oem1.inf\nFound driver inf path: C:\\Windows\\INF\\oem2.inf\n");
  EXPECT_EQ(UninstalledInfs(), (std::vector<std::wstring>{kInf1, kInf2}));
  ExpectNothingHeldAndNoFaults();
}

class DriverPackageSetUpFailureTest : public DriverPackageRemovalTest,
                                      public testing::WithParamInterface<const char*> {};

TEST_P(DriverPackageSetUpFailureTest, NothingHappensWhenParametersOrTheListFail) {
  sim::Device device(L"ACPI\\ULVOABC6\\0");
  device.drivers = {sim::Driver(kInf1)};
  sim::AddDevice(device);
  // None of the failing calls is one that RemoveFromFirstDevice makes itself, so the failure
  // always lands inside the handler.
  winsim::FailCall(GetParam(), ERROR_ACCESS_DENIED);
  RemoveFromFirstDevice();
  EXPECT_EQ(winsim::ConsoleText(), "");
  EXPECT_EQ(difx::UninstallCalls().size(), 0u);
  // No list was built in any of these cases, so there is none to destroy.
  EXPECT_EQ(winsim::CallCount("SetupDiDestroyDriverInfoList"), 0u);
  ExpectNothingHeldAndNoFaults();
  EXPECT_EQ(LogBytes(), "");
}

INSTANTIATE_TEST_SUITE_P(FailingCalls, DriverPackageSetUpFailureTest,
                         testing::Values("SetupDiGetDeviceInstallParamsW", "SetupDiSetDeviceInstallParamsW",
                                         "SetupDiBuildDriverInfoList"),
                         CaseName());

TEST_F(DriverPackageRemovalTest, AnEmptyListIsDestroyedToo) {
  // The device has no drivers, yet the list is built before that is known. It has to be released
  // even though nothing was printed or uninstalled.
  sim::AddDevice(sim::Device(L"ACPI\\ULVOABC6\\0"));
  RemoveFromFirstDevice();
  EXPECT_EQ(winsim::CallCount("SetupDiBuildDriverInfoList"), 1u);
  EXPECT_EQ(winsim::CallCount("SetupDiDestroyDriverInfoList"), 1u);
  EXPECT_EQ(winsim::ConsoleText(), "");
  EXPECT_EQ(LogBytes(), "");
  ExpectNothingHeldAndNoFaults();
}

TEST_F(DriverPackageRemovalTest, FailureRecordsGiveTheNumberThenTheName) {
  // An error code and the name its record should give. The two codes without a name come last and
  // take the default record.
  struct Case {
    DWORD code;
    const char* name;  // null: the INFO record for a code without a name
  } cases[] = {
      {2, "ERROR_FILE_NOT_FOUND"},
      {5, "ERROR_ACCESS_DENIED"},
      {10, "ERROR_BAD_ENVIRONMENT"},
      {14, "ERROR_OUTOFMEMORY"},
      {32, "ERROR_SHARING_VIOLATION"},
      {87, "ERROR_INVALID_PARAMETER"},
      {123, "ERROR_INVALID_NAME"},
      {206, "ERROR_FILENAME_EXCED_RANGE"},
      {1603, "ERROR_INSTALL_FAILURE"},
      {1630, "ERROR_UNSUPPORTED_TYPE"},
      {1920, "ERROR_CANT_ACCESS_FILE"},
      {0x80092003, "CRYPT_E_FILE_ERROR"},
      {0xE0000235, "ERROR_IN_WOW64"},
      {0xE0000300, "ERROR_DEPENDENT_APPLICATIONS_EXIST"},
      {0xE0000302, "ERROR_DRIVER_PACKAGE_NOT_IN_STORE"},
      {1, nullptr},
      {0xE0000301, nullptr},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    // The code is part of the path, so each outcome belongs to exactly one call. Code 5 gives
    // oem5.inf, the record "error code:  5" and then the one naming ERROR_ACCESS_DENIED.
    std::wstring inf = L"C:\\Windows\\INF\\oem" + std::to_wstring(c.code) + L".inf";
    difx::SetOutcome(inf, {c.code, FALSE, {}});
    UninstallDriverByInf(inf.c_str());
    expected.push_back(kUninstalling);
    // DWORD is unsigned, so codes with the top bit set come out as large positive numbers, not
    // negative ones.
    expected.push_back(FailedWith(std::to_string(c.code)));
    // The level changes along with the text: a named error is an ERROR record, a code without a
    // name an INFO record.
    expected.push_back(c.name ? std::string("ERROR -- UninstallDriverByInf error string ") + c.name + "  \r"
                              : "INFO -- UninstallDriverByInf error string default  \r");
  }
  EXPECT_EQ(Lines(LogBytes()), expected);
  // 0xE0000302 in decimal, as the log writes every error code.
  EXPECT_NE(LogBytes().find("error code:  3758097154  \r"), std::string::npos);
}

TEST_F(DriverPackageRemovalTest, RestartNoticeFollowsSuccessAndFailureAlike) {
  // TRUE is the reboot flag that the simulated uninstall hands back, independent of the error code
  // beside it.
  difx::SetOutcome(kInf1, {ERROR_SUCCESS, TRUE, {}});
  difx::SetOutcome(kInf2, {0xE0000302u, TRUE, {}});
  UninstallDriverByInf(kInf1);
  UninstallDriverByInf(kInf2);
  // The first driver gives three records and the second four. In both groups the restart notice
  // comes last, after the error name where there is one.
  EXPECT_EQ(
      Lines(LogBytes()),
      (std::vector<std::string>{
          kUninstalling, Uninstalled("C:\\Windows\\INF\\oem1.inf"), kReboot, kUninstalling, FailedWith("3758097154"),
          "ERROR -- UninstallDriverByInf error string ERROR_DRIVER_PACKAGE_NOT_IN_STORE  \r", kReboot}));
}

// The callback is called directly, without an uninstall. The level follows the error code and not
// the event type: a DIFXAPI_WARNING with code 0 is an INFO record, and a DIFXAPI_INFO with code 2
// is an ERROR record that also shows the code.
TEST_F(DriverPackageRemovalTest, DifxEventsBecomeRecordsLevelledByTheirErrorCode) {
  LogCallback(DIFXAPI_WARNING, 0, L"Uninstalling driver package", nullptr);
  // The blank at the end of the text is kept, so this record ends in three blanks instead of two.
  LogCallback(DIFXAPI_SUCCESS, 0, L"Done ", nullptr);
  LogCallback(DIFXAPI_ERROR, 0xE0000302u, L"Not in store", nullptr);
  LogCallback(DIFXAPI_INFO, 2, L"File missing", nullptr);
  EXPECT_EQ(Lines(LogBytes()), (std::vector<std::string>{
                                   "INFO -- DIFxAPI LOG Event:  2 ,  Uninstalling driver package  \r",
                                   "INFO -- DIFxAPI LOG Event:  0 ,  Done   \r",
                                   "ERROR -- DIFxAPI LOG Event:  3 , Error =   3758097154 ,  Not in store  \r",
                                   "ERROR -- DIFxAPI LOG Event:  1 , Error =   2 ,  File missing  \r",
                               }));
}

TEST_F(DriverPackageRemovalTest, TextsOutsideAsciiAreWrittenInTheAnsiCodePage) {
  // Converted by the log library, these would be read past the end of its buffer.
  LogCallback(DIFXAPI_INFO, 0, L"Ger\u00e4t \u0436\u0436\u0436\u0436\u0436\u0436", nullptr);
  // No outcome is set for this path, and the simulated uninstall then reports success.
  std::wstring inf = L"C:\\Windows\\INF\\\u0434\u0440\u0430\u0439\u0432\u0435\u0440.inf";
  UninstallDriverByInf(inf.c_str());
  // The host's ANSI code page is UTF-8.
  EXPECT_EQ(Lines(LogBytes()),
            (std::vector<std::string>{
                "INFO -- DIFxAPI LOG Event:  1 ,  Ger\xc3\xa4t \xd0\xb6\xd0\xb6\xd0\xb6\xd0\xb6\xd0\xb6\xd0\xb6  \r",
                kUninstalling,
                Uninstalled("C:\\Windows\\INF\\\xd0\xb4\xd1\x80\xd0\xb0\xd0\xb9\xd0\xb2\xd0\xb5\xd1\x80.inf")}));
}

}  // namespace
