// Self-deletion: the exact command handed to a hidden ComSpec, and nothing started
// when a path or the command would not fit its 260 characters or could be expanded.
#include <windows.h>
#include <shellapi.h>

#include "CaseName.h"
#include "SelfDelete.h"
#include "WinsimFixture.h"
#include "winsim/control_module.h"
#include "winsim/control_shell.h"

namespace {

namespace shell = winsim::shell;

const wchar_t kProgram[] = L"C:\\Program Files\\Ulvo\\Morvathen.exe";
// The short form has no blanks and differs from kProgram in the folder and the file name, so the
// parameters show which of the two was used.
const wchar_t kShortProgram[] = L"C:\\PROGRA~1\\Ulvo\\MORVAT~1.EXE";

using SelfDeleteTest = WinsimTest;

TEST_F(SelfDeleteTest, HiddenComSpecDeletesTheShortPath) {
  winsim::module::SetProgramPath(kProgram);
  shell::SetShortPath(kProgram, kShortProgram);
  shell::SetEnvironment(L"ComSpec", L"C:\\Windows\\system32\\cmd.exe");
  EXPECT_EQ(SelfDelete(), 1);
  auto calls = shell::ShellExecuteCalls();
  // This must be an ASSERT, because the lines below index the first call.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].windowGiven);
  EXPECT_EQ(calls[0].operation, std::nullopt);
  EXPECT_EQ(calls[0].file, std::wstring(L"C:\\Windows\\system32\\cmd.exe"));
  // With /c the interpreter ends after the one command, and its output goes to NUL. The path is
  // quoted even though this short one has no blanks.
  EXPECT_EQ(calls[0].parameters, std::wstring(L"/c del \"C:\\PROGRA~1\\Ulvo\\MORVAT~1.EXE\" >> NUL"));
  EXPECT_EQ(calls[0].directory, std::nullopt);
  // Keeps the interpreter's console window from appearing.
  EXPECT_EQ(calls[0].showCommand, SW_HIDE);
}

// Without the quotation marks del would see four names: D:\Tools, and, more\Morvathen, copy.exe.
// No short path is registered here, so the long one reaches the command unchanged. ComSpec is not
// set either, so the run relies on the value the model starts with.
TEST_F(SelfDeleteTest, LongPathWithBlanksGoesQuotedWhereThereAreNoShortNames) {
  winsim::module::SetProgramPath(L"D:\\Tools and more\\Morvathen copy.exe");
  EXPECT_EQ(SelfDelete(), 1);
  ASSERT_EQ(shell::ShellExecuteCalls().size(), 1u);
  EXPECT_EQ(shell::ShellExecuteCalls()[0].parameters,
            std::wstring(L"/c del \"D:\\Tools and more\\Morvathen copy.exe\" >> NUL"));
}

class SelfDeleteResultTest : public SelfDeleteTest, public testing::WithParamInterface<INT_PTR> {};

TEST_P(SelfDeleteResultTest, ResultFollowsShellExecute) {
  const INT_PTR result = GetParam();
  shell::SetShellExecuteResult(result);
  // ShellExecute reports success by a value above 32, so 33 gives 1 while 32 and 2 give 0. The
  // call is recorded once in each case, so a failure is not tried again.
  EXPECT_EQ(SelfDelete(), result > 32 ? 1 : 0);
  EXPECT_EQ(shell::ShellExecuteCalls().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(ShellExecuteResults, SelfDeleteResultTest,
                         testing::Values(INT_PTR{33}, INT_PTR{32}, INT_PTR{2}), testing::PrintToStringParamName());

struct FitCase {
  const char* name;
  std::wstring program;
  // No value means that the variable is removed from the environment, which is needed because the
  // model has a ComSpec from the start.
  std::optional<std::wstring> comSpec;
  const char* failing;  // an API made to fail, or null
  bool started;
};
void PrintTo(const FitCase& c, std::ostream* out) { *out << c.name; }

class SelfDeleteFitTest : public SelfDeleteTest, public testing::WithParamInterface<FitCase> {};

TEST_P(SelfDeleteFitTest, NothingStartsWhenAPathIsMissingOrWouldNotFit) {
  const FitCase& c = GetParam();
  winsim::module::SetProgramPath(c.program);
  if (c.comSpec) {
    shell::SetEnvironment(L"ComSpec", *c.comSpec);
  } else {
    shell::UnsetEnvironment(L"ComSpec");
  }
  if (c.failing) winsim::FailCall(c.failing, ERROR_ACCESS_DENIED);
  EXPECT_EQ(SelfDelete(), c.started ? 1 : 0);
  ASSERT_EQ(shell::ShellExecuteCalls().size(), c.started ? 1u : 0u);
  if (c.started) {
    // These cases register no short path, so the command must hold the program path exactly as it
    // was set.
    EXPECT_EQ(shell::ShellExecuteCalls()[0].parameters, L"/c del \"" + c.program + L"\" >> NUL");
    EXPECT_EQ(shell::ShellExecuteCalls()[0].file, c.comSpec);
  }
}

// A short path of `length` characters, "C:\ppp...p.exe".
std::wstring ProgramOfLength(size_t length) { return L"C:\\" + std::wstring(length - 7, L'p') + L".exe"; }

// The text before the path and the text after it have 8 characters each: 8 + 243 + 8 and the null
// make 260.
TEST(SelfDeleteCommandLength, ACommandOfExactly260TakesAShortPathOf243) {
  // With its null: "/c del \"", the path, "\" >> NUL".
  EXPECT_EQ(std::wstring(L"/c del \"\" >> NUL").size() + ProgramOfLength(243).size() + 1, 260u);
}

// Each limit counts the null. A path of 244 makes a command of 261 and is refused. A ComSpec of 3
// + 256 = 259 characters fits in 260 with its null, and one of 3 + 257 = 260 does not. A module
// path of 260 is cut for the same reason.
INSTANTIATE_TEST_SUITE_P(
    Paths, SelfDeleteFitTest,
    testing::Values(FitCase{"CommandOfExactly260", ProgramOfLength(243), L"C:\\Windows\\system32\\cmd.exe", nullptr,
                            true},
                    FitCase{"CommandOneOver", ProgramOfLength(244), L"C:\\Windows\\system32\\cmd.exe", nullptr, false},
                    FitCase{"ModulePathOf260Cut", ProgramOfLength(260), L"cmd.exe", nullptr, false},
                    FitCase{"ComSpecOf260", L"C:\\M.exe", L"C:\\" + std::wstring(257, L'c'), nullptr, false},
                    FitCase{"ComSpecOf259", L"C:\\M.exe", L"C:\\" + std::wstring(256, L'c'), nullptr, true},
                    FitCase{"NoComSpec", L"C:\\M.exe", std::nullopt, nullptr, false},
                    FitCase{"NoModulePath", L"C:\\M.exe", L"cmd.exe", "GetModuleFileNameW", false},
                    FitCase{"NoShortPath", L"C:\\M.exe", L"cmd.exe", "GetShortPathNameW", false},
                    // The interpreter would expand %ComSpec% inside the quotation marks.
                    FitCase{"PercentSign", L"C:\\Users\\x\\%ComSpec%\\M.exe", L"cmd.exe", nullptr, false}),
    CaseName());

// The folder is the only part that varies; the test appends "\M.exe" to it, which adds no percent
// sign.
struct PercentCase {
  const char* name;
  std::wstring folder;
  bool started;
};
void PrintTo(const PercentCase& c, std::ostream* out) { *out << c.name; }

class SelfDeletePercentTest : public SelfDeleteTest, public testing::WithParamInterface<PercentCase> {};

TEST_P(SelfDeletePercentTest, PercentSignsStopItOnlyWhereTheInterpreterWouldExpand) {
  const PercentCase& c = GetParam();
  // Only these two names are defined for the cases. "nope" and "off" stay undefined, so the
  // interpreter leaves their text as it is and the path still names the right file.
  shell::SetEnvironment(L"Ulvo", L"C:\\Windows");
  shell::SetEnvironment(L"=C:", L"C:\\Users");
  std::wstring program = c.folder + L"\\M.exe";
  winsim::module::SetProgramPath(program);
  EXPECT_EQ(SelfDelete(), c.started ? 1 : 0);
  ASSERT_EQ(shell::ShellExecuteCalls().size(), c.started ? 1u : 0u);
  if (c.started) {
    EXPECT_EQ(shell::ShellExecuteCalls()[0].parameters, L"/c del \"" + program + L"\" >> NUL");
  }
}

// Names match without regard to case, so %ULVO% counts as defined. In %nope%ulvo% the middle sign
// closes one pair and opens the next. In %Ulvo:~0,1% the name ends at the colon, but "=C:"
// contains one itself, so looking up only the part before the colon would miss it. %cd% is in no
// environment block, yet the interpreter supplies a value.
INSTANTIATE_TEST_SUITE_P(
    Folders, SelfDeletePercentTest,
    testing::Values(PercentCase{"NoPercentSign", L"C:\\Ulvo", true}, PercentCase{"ALonePercentSign", L"C:\\100%", true},
                    PercentCase{"AnEmptyPair", L"C:\\100%%", true},
                    PercentCase{"AnUndefinedPair", L"C:\\50%off%", true},
                    PercentCase{"ADefinedPair", L"C:\\x\\%Ulvo%", false},
                    // The second one defined, in another case.
                    PercentCase{"TwoPairsTheSecondDefined", L"C:\\%nope%\\%ULVO%", false},
                    PercentCase{"ADefinedPairOpenedByTheSignThatClosesAnUndefinedOne", L"C:\\%nope%ulvo%", false},
                    PercentCase{"ADefinedNameWithASubstringSuffix", L"C:\\%Ulvo:~0,1%", false},
                    PercentCase{"ANameWithAColon", L"C:\\%=C:%", false},
                    PercentCase{"ANameThatTheInterpreterMakesUp", L"C:\\%cd%", false}),
    CaseName());

}  // namespace
