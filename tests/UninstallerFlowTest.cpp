// The uninstaller from its entry: log location and configuration, the bytes the real
// Easylogging++ writes to the file and echoes to standard output, the four steps in
// order whatever became of the one before, and the exit code.
#include <windows.h>
#include <setupapi.h>

#include <unistd.h>

#include "DifxApi.h"
#include "CaseName.h"
#include "FailingAllocation.h"
#include "UninstallerFixture.h"
#include "winsim/control_difxapi.h"
#include "winsim/control_module.h"
#include "winsim/control_registry.h"
#include "winsim/control_security.h"
#include "winsim/control_service_database.h"
#include "winsim/control_setupapi.h"

// The tests call the program's entry as a plain function in their own process, so simulated
// Windows state and the library's loggers carry over from one call to the next within a test.
int wmain(int argc, wchar_t* argv[]);

namespace {

namespace sim = winsim::setupapi;
namespace difx = winsim::difxapi;
namespace reg = winsim::registry;

// Its last part is the default base name in Context(), so changing one means changing the other.
const wchar_t kProgram[] = L"C:\\Program Files\\Ulvo\\Morvathen.exe";
// Step 3 works on this key and the next one and writes a single record for both.
const wchar_t kSarnelix[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Sarnelix";
const wchar_t kHovantel[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Hovantel";
// kUninstalled and the "Found driver inf path" line spell this path out again as narrow text, so
// the three must stay alike.
const wchar_t kInf[] = L"C:\\Windows\\INF\\oem7.inf";

// These texts are records as Lines() returns them: the time stamp and "\n" are gone, the "\r" and
// the blanks before it stay. Console texts of the uninstaller have no "\r", which tells the two
// apart in an expected list.
const char kStep1[] = "INFO -- Step 1: Uninstall control service  \r";
const char kStep2[] = "INFO -- Step 2: Uninstall device driver  \r";
const char kStep3[] = "INFO -- Step 3: Remove registry key  \r";
const char kStep3Removed[] = "INFO -- Step 3: Removed uninstall registry key  \r";
const char kStep3Failed[] = "INFO -- Step 3: Failed uninstall registry key  \r";
const char kStep4[] = "INFO -- Step 4: SelfDelete uninstaller  \r";
const char kUninstalling[] = "INFO -- UninstallDriverByInf Uninstalling driver package  \r";
const char kUninstalled[] =
    "INFO -- UninstallDriverByInf Uninstalled driver package, inf path:  C:\\Windows\\INF\\oem7.inf  \r";

class UninstallerFlowTest : public UninstallerTest {
 protected:
  // The strings are taken by value because wmain wants writable characters, and they live until it
  // returns. The closing null pointer isn't counted: the default call passes argc 1 with an argv
  // of two entries.
  int Run(std::vector<std::wstring> args = {kProgram}) {
    std::vector<wchar_t*> argv;
    for (std::wstring& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return wmain(static_cast<int>(args.size()), argv.data());
  }

  // The three context records of a run whose drive root is the test's folder.
  std::vector<std::string> Context(const std::string& baseName = "Morvathen.exe") const {
    // The records depend on m_root, so they fit only runs whose Windows directory is still the one
    // MapRoot() set. With a root of "/tmp/x/" the second record names "/tmp/x/Ulvo\Morvathen.log".
    return {"INFO -- szSystemDriver:  " + m_root + "  \r",
            "INFO -- szPathSaveLog:  " + m_root + "Ulvo\\Morvathen.log  \r", "INFO -- baseName:  " + baseName + "  \r"};
  }

  // The running state is what makes the removal print its "Stopping" and "is stopped" lines before
  // "is removed".
  static void AddRunningService() {
    winsim::scm::ServiceConfig config;
    config.name = config.displayName = L"Tolmaric";
    winsim::scm::AddService(config, SERVICE_RUNNING);
  }
  // The driver list is what can lead step 2 to an INF path. Tests that add no device expect
  // nothing from step 2 but its opening record.
  static void AddSwitchDevice(std::vector<sim::Driver> drivers) {
    sim::Device device(L"ACPI\\ULVOABC6\\0");
    device.hardwareIds = sim::MultiSz({L"ACPI\\ULVOABC6", L"*ULVOABC6"});
    device.drivers = std::move(drivers);
    sim::AddDevice(device);
  }
  // One key has a value and two levels of subkeys, the other is empty, so a removal that can't
  // take a whole tree would leave the first behind.
  static void AddUninstallKeys() {
    // The four bytes are REG_SZ data in UTF-16, low byte first: the letter S and the terminating
    // null.
    reg::SetValue(HKEY_LOCAL_MACHINE, kSarnelix, L"DisplayName", REG_SZ, {'S', 0, 0, 0});
    reg::CreateKey(HKEY_LOCAL_MACHINE, std::wstring(kSarnelix) + L"\\Components\\Radio");
    reg::CreateKey(HKEY_LOCAL_MACHINE, kHovantel);
  }
};

TEST_F(UninstallerFlowTest, FullRunWritesTheLogAndEchoesItBesideTheConsoleTexts) {
  AddRunningService();
  AddSwitchDevice({sim::Driver(kInf)});
  // The listed event reaches the log through the callback the uninstaller registers, and
  // DIFXAPI_INFO appears there as the 1 in "DIFxAPI LOG Event:  1 ,".
  difx::SetOutcome(kInf, {ERROR_SUCCESS, FALSE, {{DIFXAPI_INFO, 0, L"Uninstalling oem7.inf"}}});
  AddUninstallKeys();
  winsim::module::SetProgramPath(kProgram);

  CaptureOutput();
  EXPECT_EQ(Run(), 0);
  // Ending the capture before the checks lets their failure messages reach the real standard
  // output.
  std::string output = CapturedOutput();

  // Kept apart from the step records because the console has the INF path line between step 2's
  // record and these, while the file has them directly after it.
  const std::vector<std::string> packageRecords = {
      kUninstalling, "INFO -- DIFxAPI LOG Event:  1 ,  Uninstalling oem7.inf  \r", kUninstalled};
  const std::vector<std::string> steps3And4 = {kStep3, kStep3Removed, kStep4};
  EXPECT_EQ(Lines(LogBytes()), Join({Context(), {kStep1, kStep2}, packageRecords, steps3And4}));
  // The console shows the removal's texts after step 1's record and the INF path ahead of
  // the package's records.
  EXPECT_EQ(Lines(output), Join({Context(),
                                 {kStep1, "Stopping Tolmaric.", "Tolmaric is stopped.", "Tolmaric is removed.", kStep2,
                                  "Found driver inf path: C:\\Windows\\INF\\oem7.inf"},
                                 packageRecords,
                                 steps3And4}));

  EXPECT_EQ(winsim::scm::FindService(L"Tolmaric"), std::nullopt);
  EXPECT_FALSE(reg::KeyExists(HKEY_LOCAL_MACHINE, kSarnelix));
  EXPECT_FALSE(reg::KeyExists(HKEY_LOCAL_MACHINE, kHovantel));
  ASSERT_EQ(winsim::shell::ShellExecuteCalls().size(), 1u);
  EXPECT_EQ(winsim::shell::ShellExecuteCalls()[0].parameters,
            std::wstring(L"/c del \"C:\\Program Files\\Ulvo\\Morvathen.exe\" >> NUL"));
  // The DIFxAPI callback is there for the uninstall and gone after the lookup.
  auto registrations = difx::Registrations();
  // One registration sets the callback and a second one, without a callback, takes it away again.
  ASSERT_EQ(registrations.size(), 2u);
  EXPECT_TRUE(registrations[0].callbackGiven);
  EXPECT_EQ(registrations[0].context, nullptr);
  EXPECT_FALSE(registrations[1].callbackGiven);
  ASSERT_EQ(difx::UninstallCalls().size(), 1u);
  // The registration list alone doesn't show when the uninstall ran; this ties it to the time the
  // callback was in force.
  EXPECT_TRUE(difx::UninstallCalls()[0].callbackRegistered);
  // The flags are settings inside the library, so they are asked for directly. AutoSpacing also
  // shows in the expected records, as it puts a blank between streamed values.
  for (el::LoggingFlag flag : {el::LoggingFlag::ColoredTerminalOutput, el::LoggingFlag::StrictLogFileSizeCheck,
                               el::LoggingFlag::NewLineForContainer, el::LoggingFlag::LogDetailedCrashReason,
                               el::LoggingFlag::AutoSpacing, el::LoggingFlag::MultiLoggerSupport}) {
    EXPECT_TRUE(el::Loggers::hasFlag(flag)) << static_cast<int>(flag);
  }
  ExpectNothingHeldAndNoFaults();
}

// To the host a backslash is an ordinary character, so LogPath() is one file named
// "Ulvo\Morvathen.log" directly in m_root, and the test can write it before a folder "Ulvo"
// exists.
TEST_F(UninstallerFlowTest, EveryRunAppendsToTheLog) {
  { std::ofstream(LogPath(), std::ios::binary) << "earlier run\r\n"; }
  EXPECT_EQ(Run(), 0);
  // The further arguments change neither the steps nor the records: the same Context() and step
  // list are expected as for the run without them.
  EXPECT_EQ(Run({L"Morvathen.exe", L"/quiet", L"-remove"}), 0);
  // With no service, device or keys each step still writes its record, and step 3 counts missing
  // keys as removed.
  std::vector<std::string> run = {kStep1, kStep2, kStep3, kStep3Removed, kStep4};
  EXPECT_EQ(Lines(LogBytes()), Join({{"earlier run\r"}, Context(), run, Context(), run}));
}

TEST_F(UninstallerFlowTest, ErrorRecordsAreRedOnAColourTerminalAndPlainInTheFile) {
  UseTerminal("xterm");
  AddSwitchDevice({sim::Driver(kInf)});
  // A result of 1 without events makes step 2 log its one ERROR record, the only kind that gets a
  // colour.
  difx::SetOutcome(kInf, {1, FALSE, {}});
  CaptureOutput();
  EXPECT_EQ(Run(), 0);
  std::string output = CapturedOutput();
  // The colour wraps the whole record, its line end included.
  static const std::regex red(
      "\x1b\\[31m[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} ERROR -- UninstallDriverByInf failed with error code:  1  "
      "\r\n\x1b\\[0m");
  EXPECT_TRUE(std::regex_search(output, red)) << output;
  std::string log = LogBytes();
  EXPECT_EQ(log.find("\x1b["), std::string::npos);
  // The blank before ERROR is the one that ends the time stamp; the raw bytes are searched here,
  // as Lines() would have cut the stamp off.
  EXPECT_NE(log.find(" ERROR -- UninstallDriverByInf failed with error code:  1  \r\n"), std::string::npos);
}

TEST_F(UninstallerFlowTest, OnlyErrorRecordsAreColouredAndTheFileIsTheSameEitherWay) {
  struct Outcome {
    std::string console, log;
  };
  // Each run needs a fresh world, or the second would find two devices. The drive root stays the
  // same, so both runs write to the same log path.
  auto runOn = [this](const char* term) {
    ResetWorld();
    AddSwitchDevice({sim::Driver(kInf)});
    difx::SetOutcome(kInf, {1, FALSE, {}});
    UseTerminal(term);
    CaptureOutput();
    EXPECT_EQ(Run(), 0);
    // Braced initialisers are evaluated left to right, so the capture ends before LogBytes()
    // flushes the loggers and reads the file.
    Outcome outcome{CapturedOutput(), LogBytes()};
    std::filesystem::resize_file(LogPath(), 0);  // the next run starts the file afresh
    return outcome;
  };
  Outcome colour = runOn("xterm");
  Outcome plain = runOn(nullptr);

  // The one ERROR record is red, its line end included, as the library writes it; without
  // that pair no escape code is left, so every INFO line and the text after the red
  // record are plain.
  static const std::regex red(
      "\x1b\\[31m([0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} ERROR -- UninstallDriverByInf failed with error code:  1  "
      "\r\n)\x1b\\[0m");
  std::string uncoloured = std::regex_replace(colour.console, red, "$1");
  // The start code is five characters (escape, "[31m") and the end code four (escape, "[0m"), so a
  // difference of 9 means exactly one red record was found and stripped; none would give 0, two
  // would give 18.
  EXPECT_EQ(uncoloured.size(), colour.console.size() - 9) << colour.console;
  EXPECT_EQ(uncoloured.find('\x1b'), std::string::npos) << colour.console;
  EXPECT_EQ(plain.console.find('\x1b'), std::string::npos) << plain.console;
  // Lines() drops the stamps, which differ between the runs. It has to get the stripped text,
  // because a stamp behind a colour code wouldn't match its pattern and would stay in the line.
  EXPECT_EQ(Lines(uncoloured), Lines(plain.console));
  EXPECT_EQ(Lines(colour.log), Lines(plain.log));
  EXPECT_EQ(colour.log.find('\x1b'), std::string::npos);
  EXPECT_EQ(Lines(plain.log),
            Join({Context(),
                  {kStep1, kStep2, kUninstalling, "ERROR -- UninstallDriverByInf failed with error code:  1  \r",
                   "INFO -- UninstallDriverByInf error string default  \r", kStep3, kStep3Removed, kStep4}}));
}

TEST_F(UninstallerFlowTest, FirstRunMakesTheFolderThatLaterRunsTakeOver) {
  namespace sec = winsim::security;
  // Entries with both flags are inherited by files and by subfolders made in the folder.
  const BYTE toContents = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  // The folder belongs to Administrators; they and SYSTEM have full access, while Users may only
  // read and execute. The comparison covers the whole descriptor, so an extra entry fails it too.
  const sec::Descriptor logFolder = {sec::kAdministrators,
                                     true,
                                     {{sec::kSystem, FILE_ALL_ACCESS, toContents},
                                      {sec::kAdministrators, FILE_ALL_ACCESS, toContents},
                                      {sec::kUsers, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, toContents}}};
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(sec::DescriptorOf(m_root + "Ulvo"), logFolder);
  // A new folder has its descriptor without this call. The second run finds the folder in place
  // and makes the call once, which is why the count, kept across both runs, goes from 0 to 1.
  EXPECT_EQ(winsim::CallCount("SetSecurityInfo"), 0u);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(sec::DescriptorOf(m_root + "Ulvo"), logFolder);
  EXPECT_EQ(winsim::CallCount("SetSecurityInfo"), 1u);
  // Two runs of eight records: three of context, then steps 1, 2 and 3, step 3's result and step
  // 4.
  EXPECT_EQ(Lines(LogBytes()).size(), 16u);
  ExpectNothingHeldAndNoFaults();
}

TEST_F(UninstallerFlowTest, WindowsOnDriveCGivesItsRootAndLogPath) {
  // The library writes "C:\Ulvo\Morvathen.log" as one file name in the current folder.
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  // With m_root as the current folder, the oddly named file lands where TearDown() removes it.
  ASSERT_EQ(chdir(m_root.c_str()), 0);
  winsim::shell::SetWindowsDirectory("C:\\Windows");
  EXPECT_EQ(Run(), 0);
  std::vector<std::string> lines = Lines(FileBytes(m_root + "C:\\Ulvo\\Morvathen.log"));
  // The old folder is restored before the checks below, since a failing ASSERT leaves the test at
  // once and later tests would start in a deleted folder.
  ASSERT_EQ(chdir(previous), 0);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "INFO -- szSystemDriver:  C:\\  \r");
  EXPECT_EQ(lines[1], "INFO -- szPathSaveLog:  C:\\Ulvo\\Morvathen.log  \r");
}

TEST_F(UninstallerFlowTest, BaseNameIsWhatFollowsTheLastBackslash) {
  // Only a backslash separates: a path with forward slashes comes back whole,
  // "..\Ulvo/Morvathen.exe" gives "Ulvo/Morvathen.exe", and a trailing backslash gives an empty
  // name.
  struct Case {
    std::wstring argv0;
    std::string baseName;
  } cases[] = {
      {L"C:\\Program Files\\Ulvo\\Morvathen.exe", "Morvathen.exe"},
      {L"Morvathen.exe", "Morvathen.exe"},
      {L"C:/Program Files/Ulvo/Morvathen.exe", "C:/Program Files/Ulvo/Morvathen.exe"},
      {L"..\\Ulvo/Morvathen.exe", "Ulvo/Morvathen.exe"},
      {L"C:\\Ulvo\\", ""},
      // Renamed with letters outside ASCII: UTF-8 is the host's ANSI code page.
      {L"C:\\Ulvo\\\u0434\u0435\u0438\u043d\u0441\u0442.exe", "\xd0\xb4\xd0\xb5\xd0\xb8\xd0\xbd\xd1\x81\xd1\x82.exe"},
  };
  // Eight records a run: the log grows by eight each time, and the base name is the
  // third record of the run's context.
  const size_t kRecordsPerRun = 8;
  // An index from zero, so 2 is the third record, both in a run's lines and in Context().
  const size_t kBaseNameRecord = 2;
  size_t run = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(Run({c.argv0, L"extra", L"-install"}), 0);
    std::vector<std::string> lines = Lines(LogBytes());
    // The run counter goes up inside the check: 8 lines after the first case, 16 after the second.
    ASSERT_EQ(lines.size(), kRecordsPerRun * ++run);
    EXPECT_EQ(lines[lines.size() - kRecordsPerRun + kBaseNameRecord], Context(c.baseName)[kBaseNameRecord]);
  }
}

// The output is the whole of standard output and ends in a bare "\n", because the run stops before
// it logs a record.
struct LogLocationCase {
  const char* name;  // the call made to fail
  std::string output;
};
// GoogleTest finds this by argument type, so it must stay in the struct's namespace; failures then
// show the case's name instead of its raw bytes.
void PrintTo(const LogLocationCase& c, std::ostream* out) { *out << c.name; }

class UninstallerLogLocationTest : public UninstallerFlowTest, public testing::WithParamInterface<LogLocationCase> {};

TEST_P(UninstallerLogLocationTest, NoLogLocationMeansExitCodeOneAndNothingElse) {
  const LogLocationCase& c = GetParam();
  // The service and keys are there so that a step run by mistake would have something to change.
  AddRunningService();
  AddUninstallKeys();
  winsim::FailCall(c.name, ERROR_ACCESS_DENIED);
  CaptureOutput();
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(CapturedOutput(), c.output);
  EXPECT_FALSE(std::filesystem::exists(LogPath()));
  // No opening of the service manager means that step 1 wasn't even begun.
  EXPECT_TRUE(winsim::scm::ManagerOpens().empty());
  EXPECT_TRUE(reg::KeyExists(HKEY_LOCAL_MACHINE, kSarnelix));
  EXPECT_TRUE(winsim::shell::ShellExecuteCalls().empty());
}

INSTANTIATE_TEST_SUITE_P(FailingCalls, UninstallerLogLocationTest,
                         testing::Values(LogLocationCase{"GetWindowsDirectoryA", "Can't get windows dir\n"},
                                         LogLocationCase{"PathStripToRootA", "Can't get system  driver\n"}),
                         CaseName());

TEST_F(UninstallerFlowTest, LookupExceptionIsLoggedAndTheLaterStepsRun) {
  // Without a device the lookup wouldn't need the buffer whose allocation is made to fail.
  AddSwitchDevice({sim::Driver(kInf)});
  AddUninstallKeys();
  // The first property buffer of the lookup cannot be had.
  FailNextArrayAllocation(8192 + 2 * sizeof(WCHAR));
  EXPECT_EQ(Run(), 0);
  // The exception costs step 2 its package records and leaves one ERROR record in their place; the
  // steps after it run as usual.
  EXPECT_EQ(Lines(LogBytes()),
            Join({Context(), {kStep1, kStep2, "ERROR -- Step 2: exception occur  \r", kStep3, kStep3Removed, kStep4}}));
  auto registrations = difx::Registrations();
  // The callback is withdrawn even though the lookup ended in an exception, so the second
  // registration is still expected.
  ASSERT_EQ(registrations.size(), 2u);
  EXPECT_FALSE(registrations[1].callbackGiven);
  EXPECT_TRUE(difx::UninstallCalls().empty());
  EXPECT_FALSE(reg::KeyExists(HKEY_LOCAL_MACHINE, kSarnelix));
  EXPECT_EQ(winsim::shell::ShellExecuteCalls().size(), 1u);
  ExpectNothingHeldAndNoFaults();
}

struct StepThreeCase {
  const char* name;
  bool sarnelix, hovantel;          // exists before the run
  bool denySarnelix, denyHovantel;  // resists deletion
  const char* record;
};
void PrintTo(const StepThreeCase& c, std::ostream* out) { *out << c.name; }

class UninstallerStepThreeTest : public UninstallerFlowTest, public testing::WithParamInterface<StepThreeCase> {};

TEST_P(UninstallerStepThreeTest, StepThreeOutcomes) {
  const StepThreeCase& c = GetParam();
  // The subkey gives the deletion something to fail on below the top key, as denySarnelix refuses
  // only "\Sub".
  if (c.sarnelix) reg::CreateKey(HKEY_LOCAL_MACHINE, std::wstring(kSarnelix) + L"\\Sub");
  if (c.hovantel) reg::CreateKey(HKEY_LOCAL_MACHINE, kHovantel);
  if (c.denySarnelix) reg::DenyDelete(HKEY_LOCAL_MACHINE, std::wstring(kSarnelix) + L"\\Sub", ERROR_ACCESS_DENIED);
  if (c.denyHovantel) reg::DenyDelete(HKEY_LOCAL_MACHINE, kHovantel, ERROR_ACCESS_DENIED);
  // A failed step 3 doesn't change the exit code.
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Lines(LogBytes()), Join({Context(), {kStep1, kStep2, kStep3, c.record, kStep4}}));
  // A key should be left exactly when its deletion was denied, which also covers keys that never
  // existed.
  EXPECT_EQ(reg::KeyExists(HKEY_LOCAL_MACHINE, kSarnelix), c.denySarnelix);
  EXPECT_EQ(reg::KeyExists(HKEY_LOCAL_MACHINE, kHovantel), c.denyHovantel);
  ExpectNothingHeldAndNoFaults();
}

// The two mixed cases put the resisting key once second and once first: a single success is enough
// for the "Removed" record, and only two refusals give "Failed".
INSTANTIATE_TEST_SUITE_P(
    Keys, UninstallerStepThreeTest,
    testing::Values(StepThreeCase{"BothMissing", false, false, false, false, kStep3Removed},
                    StepThreeCase{"OneRemovedOneResisting", true, true, false, true, kStep3Removed},
                    StepThreeCase{"OneResistingOneRemoved", true, true, true, false, kStep3Removed},
                    StepThreeCase{"BothResisting", true, true, true, true, kStep3Failed}),
    CaseName());

// Without ComSpec there is no command interpreter to start, so step 4 leaves its opening record
// and nothing launched.
TEST_F(UninstallerFlowTest, FailingSelfDeleteLeavesNoRecordAndExitCodeZero) {
  winsim::shell::UnsetEnvironment(L"ComSpec");
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Lines(LogBytes()), Join({Context(), {kStep1, kStep2, kStep3, kStep3Removed, kStep4}}));
  EXPECT_TRUE(winsim::shell::ShellExecuteCalls().empty());
}

class UninstallerRedirectedLogTest : public UninstallerFlowTest {
 protected:
  // Runs with the uninstall keys in place and expects everything but the log file to
  // happen as usual, the records on the console after the line that says why.
  void ExpectConsoleOnlyRun(const std::string& refused, const std::string& reason = "is a reparse point") {
    AddUninstallKeys();
    CaptureOutput();
    EXPECT_EQ(Run(), 0);
    // The reason comes first because the log is set up before the context is written. No service
    // was added, so opening it fails with 0x424, which is 1060, ERROR_SERVICE_DOES_NOT_EXIST; that
    // text goes to the console only.
    EXPECT_EQ(Lines(CapturedOutput()),
              Join({{"Log file not written: " + refused + " " + reason + ", the log goes to the console only"},
                    Context(),
                    {kStep1, "OpenService failed w/err 0x00000424", kStep2, kStep3, kStep3Removed, kStep4}}));
    EXPECT_FALSE(reg::KeyExists(HKEY_LOCAL_MACHINE, kSarnelix));
    EXPECT_EQ(winsim::shell::ShellExecuteCalls().size(), 1u);
    ExpectNothingHeldAndNoFaults();
  }
};

TEST_F(UninstallerRedirectedLogTest, FolderThatIsAJunctionIsNotWrittenThrough) {
  std::string folder = m_root + "Ulvo";
  std::filesystem::create_directory(m_root + "elsewhere");
  // A directory symlink on the host plays the junction, which the uninstaller sees as a reparse
  // point.
  std::filesystem::create_directory_symlink(m_root + "elsewhere", folder);
  ExpectConsoleOnlyRun(folder);
  EXPECT_FALSE(std::filesystem::exists(LogPath()));
  EXPECT_TRUE(std::filesystem::is_empty(m_root + "elsewhere"));
}

TEST_F(UninstallerRedirectedLogTest, FolderOfAnotherAccountIsNotWrittenTo) {
  std::string folder = m_root + "Ulvo";
  std::filesystem::create_directory(folder);
  // Only the owner differs from the default descriptor, so nothing else can cause the refusal.
  winsim::security::Descriptor planted = winsim::security::DefaultDescriptor();
  planted.owner = "S-1-5-21-1004336348-1177238915-682003330-1002";
  winsim::security::SetDescriptor(folder, planted);
  ExpectConsoleOnlyRun(folder, "is owned by another account");
  EXPECT_FALSE(std::filesystem::exists(LogPath()));
  // The refused folder keeps its owner and rights: the run doesn't take it over as it does a
  // folder from an earlier run.
  EXPECT_EQ(winsim::security::DescriptorOf(folder), planted);
}

TEST_F(UninstallerRedirectedLogTest, FileThatIsASecondNameOfAnotherFileIsNotWrittenThrough) {
  std::string target = m_root + "elsewhere.txt";
  { std::ofstream(target, std::ios::binary) << "precious"; }
  // A hard link is no reparse point, only a second name for the same data, so the link count is
  // what gives it away.
  std::filesystem::create_hard_link(target, LogPath());
  ExpectConsoleOnlyRun(LogPath(), "has more than one link");
  // FileBytes() flushes the loggers first, so a record still held in memory for this file would
  // show up here.
  EXPECT_EQ(FileBytes(target), "precious");
}

TEST_F(UninstallerRedirectedLogTest, FileThatIsALinkIsNotWrittenThrough) {
  std::string target = m_root + "elsewhere.txt";
  { std::ofstream(target, std::ios::binary) << "precious"; }
  std::filesystem::create_symlink(target, LogPath());
  // Here the refused path is the file, not its folder, and the default reason applies.
  ExpectConsoleOnlyRun(LogPath());
  EXPECT_EQ(FileBytes(target), "precious");
  EXPECT_TRUE(std::filesystem::is_symlink(LogPath()));
}

// A log folder that cannot be created (a drive root that is not writable) and a log file
// that cannot be opened (held by another process that shares nothing) leave the records
// on the console, after the line that says so with the error; the four steps run.
TEST_F(UninstallerFlowTest, LogFileThatCannotBeCreatedOrOpenedLeavesTheRecordsOnTheConsole) {
  struct Case {
    const char* name;
    const char* failing;
    DWORD error;
    unsigned skip;
    std::string line;
  };
  const Case cases[] = {
      {"folder", "CreateDirectoryW", ERROR_ACCESS_DENIED, 0,
       "Log file not written: " + m_root + "Ulvo cannot be created (error code: 5), the log goes to the console only"},
      // The first open is the check of what the file is, the second the one for appending.
      {"file", "CreateFileA", ERROR_SHARING_VIOLATION, 1,
       "Log file not written: " + LogPath() + " cannot be opened (error code: 32), the log goes to the console only"},
  };
  size_t runs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(m_root + "Ulvo");
    { std::ofstream(LogPath(), std::ios::binary) << "earlier run\r\n"; }
    winsim::FailCall(c.failing, c.error, c.skip);
    AddUninstallKeys();
    CaptureOutput();
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Lines(CapturedOutput()),
              Join({{c.line},
                    Context(),
                    {kStep1, "OpenService failed w/err 0x00000424", kStep2, kStep3, kStep3Removed, kStep4}}));
    EXPECT_EQ(LogBytes(), "earlier run\r\n");
    EXPECT_FALSE(reg::KeyExists(HKEY_LOCAL_MACHINE, kSarnelix));
    EXPECT_EQ(winsim::shell::ShellExecuteCalls().size(), ++runs);
    ExpectNothingHeldAndNoFaults();
  }
}

}  // namespace
