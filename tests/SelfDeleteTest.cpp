// Self-deletion: the exact command handed to a hidden ComSpec, and nothing started
// when a path or the command would not fit its 260 characters or could be expanded.
#include <windows.h>
#include <shellapi.h>

#include "SelfDelete.h"
#include "WinsimFixture.h"
#include "winsim/control_module.h"
#include "winsim/control_shell.h"

namespace {

namespace shell = winsim::shell;

const wchar_t kProgram[] = L"C:\\Program Files\\Ulvo\\Morvathen.exe";
const wchar_t kShortProgram[] = L"C:\\PROGRA~1\\Ulvo\\MORVAT~1.EXE";

using SelfDeleteTest = WinsimTest;

TEST_F(SelfDeleteTest, HiddenComSpecDeletesTheShortPath) {
  winsim::module::SetProgramPath(kProgram);
  shell::SetShortPath(kProgram, kShortProgram);
  shell::SetEnvironment(L"ComSpec", L"C:\\Windows\\system32\\cmd.exe");
  EXPECT_EQ(SelfDelete(), 1);
  auto calls = shell::ShellExecuteCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].windowGiven);
  EXPECT_EQ(calls[0].operation, std::nullopt);
  EXPECT_EQ(calls[0].file, std::wstring(L"C:\\Windows\\system32\\cmd.exe"));
  EXPECT_EQ(calls[0].parameters, std::wstring(L"/c del \"C:\\PROGRA~1\\Ulvo\\MORVAT~1.EXE\" >> NUL"));
  EXPECT_EQ(calls[0].directory, std::nullopt);
  EXPECT_EQ(calls[0].showCommand, SW_HIDE);
}

TEST_F(SelfDeleteTest, LongPathWithBlanksGoesQuotedWhereThereAreNoShortNames) {
  winsim::module::SetProgramPath(L"D:\\Tools and more\\Morvathen copy.exe");
  EXPECT_EQ(SelfDelete(), 1);
  ASSERT_EQ(shell::ShellExecuteCalls().size(), 1u);
  EXPECT_EQ(shell::ShellExecuteCalls()[0].parameters,
            std::wstring(L"/c del \"D:\\Tools and more\\Morvathen copy.exe\" >> NUL"));
}

TEST_F(SelfDeleteTest, ResultFollowsShellExecute) {
  for (INT_PTR result : {INT_PTR{33}, INT_PTR{32}, INT_PTR{2}}) {
    winsim::Reset();
    shell::SetShellExecuteResult(result);
    EXPECT_EQ(SelfDelete(), result > 32 ? 1 : 0) << result;
    EXPECT_EQ(shell::ShellExecuteCalls().size(), 1u);
  }
}

TEST_F(SelfDeleteTest, NothingStartsWhenAPathIsMissingOrWouldNotFit) {
  // 243 characters of short path make the command exactly 260 with its null.
  std::wstring fits = L"C:\\" + std::wstring(236, L'p') + L".exe";
  ASSERT_EQ(fits.size(), 243u);
  struct Case {
    const char* what;
    std::wstring program;
    std::optional<std::wstring> comSpec;
    const char* failing;  // an API made to fail, or null
    bool started;
  } cases[] = {
      {"command of exactly 260", fits, L"C:\\Windows\\system32\\cmd.exe", nullptr, true},
      {"command one over", L"C:\\" + std::wstring(237, L'p') + L".exe", L"C:\\Windows\\system32\\cmd.exe", nullptr,
       false},
      {"module path of 260, cut", L"C:\\" + std::wstring(253, L'p') + L".exe", L"cmd.exe", nullptr, false},
      {"ComSpec of 260", L"C:\\M.exe", L"C:\\" + std::wstring(257, L'c'), nullptr, false},
      {"ComSpec of 259", L"C:\\M.exe", L"C:\\" + std::wstring(256, L'c'), nullptr, true},
      {"no ComSpec", L"C:\\M.exe", std::nullopt, nullptr, false},
      {"no module path", L"C:\\M.exe", L"cmd.exe", "GetModuleFileNameW", false},
      {"no short path", L"C:\\M.exe", L"cmd.exe", "GetShortPathNameW", false},
      // The interpreter would expand %ComSpec% inside the quotation marks.
      {"percent sign", L"C:\\Users\\x\\%ComSpec%\\M.exe", L"cmd.exe", nullptr, false},
  };
  for (const Case& c : cases) {
    winsim::Reset();
    winsim::module::SetProgramPath(c.program);
    if (c.comSpec) {
      shell::SetEnvironment(L"ComSpec", *c.comSpec);
    } else {
      shell::UnsetEnvironment(L"ComSpec");
    }
    if (c.failing) winsim::FailCall(c.failing, ERROR_ACCESS_DENIED);
    EXPECT_EQ(SelfDelete(), c.started ? 1 : 0) << c.what;
    ASSERT_EQ(shell::ShellExecuteCalls().size(), c.started ? 1u : 0u) << c.what;
    if (c.started) {
      EXPECT_EQ(shell::ShellExecuteCalls()[0].parameters, L"/c del \"" + c.program + L"\" >> NUL") << c.what;
      EXPECT_EQ(shell::ShellExecuteCalls()[0].file, c.comSpec) << c.what;
    }
  }
}

TEST_F(SelfDeleteTest, PercentSignsStopItOnlyWhereTheInterpreterWouldExpand) {
  struct Case {
    const char* what;
    std::wstring folder;
    bool started;
  } cases[] = {
      {"no percent sign", L"C:\\Ulvo", true},
      {"a lone percent sign", L"C:\\100%", true},
      {"an empty pair", L"C:\\100%%", true},
      {"an undefined pair", L"C:\\50%off%", true},
      {"a defined pair", L"C:\\x\\%Ulvo%", false},
      {"two pairs, the second one defined (any case)", L"C:\\%nope%\\%ULVO%", false},
      {"a defined pair opened by the sign that closes an undefined one", L"C:\\%nope%ulvo%", false},
      {"a defined name with a substring suffix", L"C:\\%Ulvo:~0,1%", false},
      {"a name with a colon", L"C:\\%=C:%", false},
      {"a name that the interpreter makes up", L"C:\\%cd%", false},
  };
  for (const Case& c : cases) {
    winsim::Reset();
    shell::SetEnvironment(L"Ulvo", L"C:\\Windows");
    shell::SetEnvironment(L"=C:", L"C:\\Users");
    std::wstring program = c.folder + L"\\M.exe";
    winsim::module::SetProgramPath(program);
    EXPECT_EQ(SelfDelete(), c.started ? 1 : 0) << c.what;
    ASSERT_EQ(shell::ShellExecuteCalls().size(), c.started ? 1u : 0u) << c.what;
    if (c.started) {
      EXPECT_EQ(shell::ShellExecuteCalls()[0].parameters, L"/c del \"" + program + L"\" >> NUL") << c.what;
    }
  }
}

}  // namespace
