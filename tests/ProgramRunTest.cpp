// How the setup starts the product's programs where nobody reads what they print: by the
// full path, never searched for, in the system folder, detached, the output on the null
// device or a new file, and the wait bounded by the program's silence.
#include <windows.h>

#include "CaseName.h"
#include "ProgramRun.h"
#include "SetupFixture.h"
#include "winsim/control_process.h"

namespace {

namespace proc = winsim::process;

// The space in the path is why the command line must have the program in quotes.
const std::wstring kProgram = L"C:\\Program Files\\Tolmaric\\Tolmaric.exe";
const std::wstring kOutput = L"C:\\Program Files\\nsA1.tmp\\Morvathen.out";

// A program that runs for the given time and then exits with the given code; it prints nothing
// unless the test adds output.
proc::ProgramScript Runs(ULONGLONG ms, DWORD dwExitCode = 0) {
  proc::ProgramScript script;
  script.runsMs = ms;
  script.exitCode = dwExitCode;
  return script;
}

class ProgramRunTest : public SetupTest {
 protected:
  void SetUp() override {
    SetupTest::SetUp();
    // The folder of kOutput has to exist, or creating the output file would fail for a reason that
    // no test means.
    MakeFolder(L"C:\\Program Files\\nsA1.tmp");
  }
  // The exit code counts for a run that ended and the error for one that did not start; in a
  // timeout both are 0.
  static void ExpectRun(const ProgramRun& run, ProgramRun::Result result, DWORD dwExitCode, DWORD dwError) {
    EXPECT_EQ(run.result, result);
    EXPECT_EQ(run.dwExitCode, dwExitCode);
    EXPECT_EQ(run.dwError, dwError);
  }
};

TEST_F(ProgramRunTest, StartsByItsPathInTheSystemFolderDetachedWithTheNullDevice) {
  proc::ScriptProgram(kProgram, Runs(700));
  ExpectRun(RunProgram(kProgram, L"-install", L"", 60000), ProgramRun::Result::Ended, 0, 0);
  auto starts = proc::Starts();
  ASSERT_EQ(starts.size(), 1u);
  // With the application name given, CreateProcess takes exactly this file and does not search for
  // the program by the command line.
  EXPECT_EQ(starts[0].applicationName, kProgram);
  EXPECT_EQ(starts[0].commandLine, L"\"" + kProgram + L"\" -install");
  EXPECT_EQ(starts[0].creationFlags, static_cast<DWORD>(DETACHED_PROCESS));
  EXPECT_EQ(starts[0].currentDirectory, L"C:\\Windows\\system32");
  // The output handle reaches the program only if handles are inherited.
  EXPECT_TRUE(starts[0].inheritHandles);
  EXPECT_EQ(starts[0].startupFlags, static_cast<DWORD>(STARTF_USESTDHANDLES));
  EXPECT_NE(starts[0].standardOutput, nullptr);
  // One handle serves both streams, so errors go where the normal output goes.
  EXPECT_EQ(starts[0].standardOutput, starts[0].standardError);
  EXPECT_EQ(starts[0].standardInput, nullptr);
  // One wait bounds the whole run, and it ends with the process.
  EXPECT_EQ(proc::Waits(), (std::vector<proc::ProcessWait>{{starts[0].processId, 60000}}));
  // The run took its scripted 700 ms, not the bound of 60 s.
  EXPECT_EQ(winsim::VirtualTimeMs(), 700u);
  ExpectNothingHeldAndNoFaults();
}

// A nonzero exit code is still Ended: it is handed on unchanged and the error stays 0, so the
// caller has to judge the code.
TEST_F(ProgramRunTest, ItsExitCodeIsTheOutcome) {
  proc::ScriptProgram(kProgram, Runs(10, 1060));
  ExpectRun(RunProgram(kProgram, L"-remove", L"", 60000), ProgramRun::Result::Ended, 1060, 0);
  ExpectNothingHeldAndNoFaults();
}

TEST_F(ProgramRunTest, AProgramThatKeepsSilentIsEndedAfterTheBound) {
  proc::ScriptProgram(kProgram, Runs(proc::kUntilEnded));
  // Without an output file there is no sign of life to look for, so the bound covers the whole
  // run.
  ExpectRun(RunProgram(kProgram, L"-install", L"", 60000), ProgramRun::Result::TimedOut, 0, 0);
  auto starts = proc::Starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(proc::Terminated(), std::vector<DWORD>{starts[0].processId});
  EXPECT_EQ(winsim::VirtualTimeMs(), 60000u);
  ExpectNothingHeldAndNoFaults();
}

// With a file for its output the wait lasts while it prints: every second the file is
// looked at, and only the silence counts.
TEST_F(ProgramRunTest, AProgramThatPrintsIsWaitedForAndItsFileGoes) {
  proc::ProgramScript script = Runs(5200);
  // Ten lines, from 0.5 s to 5 s, so each look after a second finds new output.
  for (ULONGLONG at = 500; at < 5200; at += 500) script.output.push_back({at, "Stopping Tolmaric.\r\n"});
  proc::ScriptProgram(kProgram, script);
  // The bound of 3 s is shorter than the run of 5.2 s, yet the program is not ended.
  ExpectRun(RunProgram(kProgram, L"", kOutput, 3000), ProgramRun::Result::Ended, 0, 0);
  EXPECT_EQ(proc::Starts()[0].commandLine, L"\"" + kProgram + L"\"");
  // Five waits of a second run out, and the sixth ends with the process at 5.2 s.
  EXPECT_EQ(proc::Waits().size(), 6u);
  EXPECT_FALSE(Exists(kOutput));
  ExpectNothingHeldAndNoFaults();
}

TEST_F(ProgramRunTest, AProgramThatFallsSilentIsEnded) {
  proc::ProgramScript script = Runs(proc::kUntilEnded);
  script.output.push_back({500, "Stopping Tolmaric."});
  proc::ScriptProgram(kProgram, script);
  // The look at 1 s finds the line, and the silence counts from there: 1 s + 3 s gives 4 s, not
  // 3.5 s.
  ExpectRun(RunProgram(kProgram, L"", kOutput, 3000), ProgramRun::Result::TimedOut, 0, 0);
  // The line at 0.5 s, then three silent looks.
  EXPECT_EQ(winsim::VirtualTimeMs(), 4000u);
  EXPECT_EQ(proc::Terminated().size(), 1u);
  EXPECT_FALSE(Exists(kOutput));
  ExpectNothingHeldAndNoFaults();
}

// A start that must fail. An empty output means the null device.
struct StartFailure {
  const char* name;
  std::function<void()> arrange;
  std::wstring output;
  DWORD error;
};

class StartFailureTest : public ProgramRunTest, public testing::WithParamInterface<StartFailure> {};

TEST_P(StartFailureTest, StartsNothing) {
  GetParam().arrange();
  ExpectRun(RunProgram(kProgram, L"-install", GetParam().output, 60000), ProgramRun::Result::NotStarted, 0,
            GetParam().error);
  EXPECT_EQ(proc::Starts().size(), 0u);
  ExpectNothingHeldAndNoFaults();
}

// In the first row no program is scripted, so there is no file at the path.
INSTANTIATE_TEST_SUITE_P(Failures, StartFailureTest,
                         testing::Values(StartFailure{"not_there", [] {}, L"", ERROR_FILE_NOT_FOUND},
                                         StartFailure{"refused",
                                                      [] {
                                                        proc::ProgramScript script;
                                                        script.startError = ERROR_ACCESS_DENIED;
                                                        proc::ScriptProgram(kProgram, script);
                                                      },
                                                      L"", ERROR_ACCESS_DENIED},
                                         // Never a file that is there already: it could be somebody's link.
                                         StartFailure{"output_file_there",
                                                      [] {
                                                        // The program itself could start, so the failure
                                                        // comes from the output file alone.
                                                        proc::ScriptProgram(kProgram, {});
                                                        SetupTest::WriteText(kOutput, "planted");
                                                      },
                                                      kOutput, ERROR_FILE_EXISTS}),
                         CaseName());

}  // namespace
