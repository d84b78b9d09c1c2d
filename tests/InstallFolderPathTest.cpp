// The install folder's path rules: what /D= may name and what the setup refuses before it
// looks at the disk, each case with its exact text.
#include <windows.h>

#include <string>

#include "CaseName.h"
#include "InstallFolderPath.h"
#include "ProductRules.h"
#include "WinsimFixture.h"

namespace {

// Both suites below share this row. The second one leaves commandLine empty, because
// CheckInstallFolderPath gets nothing but the folder. An accepted case pairs exit code 0 with an
// empty text.
struct PathCase {
  const char* name;
  std::wstring commandLine;  // for the /D= rule; the folder NSIS took follows
  // Where this differs from the folder after /D=, the row stands for NSIS having turned the option
  // down and kept the default.
  std::wstring installDir;
  DWORD exitCode;
  std::wstring text;
};

// The folder goes in exactly as given, and why must bring its own full stop: C:\a|b with "its path
// holds a '|'." gives: The folder "C:\a|b" cannot be used: its path holds a '|'.
std::wstring NotUsable(const std::wstring& folder, const std::wstring& why) {
  return L"The folder \"" + folder + L"\" cannot be used: " + why;
}

// Ends without a blank, so a row that adds an option must start it with one.
const std::wstring kSetup = L"\"C:\\Users\\Public\\Downloads\\TolmaricSetup.exe\" /S";
const std::wstring kDefault = L"C:\\Program Files\\Tolmaric";
// One reason serves three rows: a relative path, a path below a file and a missing drive.
const std::wstring kGiveFullPath = L"give a full path, without quotation marks, on an existing drive.";

class RequestedFolderTest : public WinsimTest, public testing::WithParamInterface<PathCase> {};

TEST_P(RequestedFolderTest, TakesOnlyTheFolderAsked) {
  const PathCase& c = GetParam();
  SetupOutcome outcome = CheckRequestedFolder(c.commandLine, c.installDir);
  EXPECT_EQ(outcome.dwExitCode, c.exitCode);
  EXPECT_EQ(outcome.text, c.text);
}

// An unquoted value runs to the end of the line, so "C:\Some Folder" stays whole. With a quotation
// mark before /D= the user gets a text of its own, while /D= glued to the program name is no
// option at all and the default passes.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, RequestedFolderTest,
    testing::Values(
        PathCase{"no_folder_option", kSetup, kDefault, 0, L""},
        PathCase{"folder_taken", kSetup + L" /D=C:\\Apps\\Tolmaric", L"C:\\Apps\\Tolmaric", 0, L""},
        PathCase{"folder_with_blanks", kSetup + L" /D=C:\\Some Folder", L"C:\\Some Folder", 0, L""},
        PathCase{"other_case", kSetup + L" /D=c:\\apps\\TOLMARIC", L"C:\\Apps\\Tolmaric", 0, L""},
        PathCase{"other_case_beyond_ascii", kSetup + L" /D=C:\\\u00e4pps", L"C:\\\u00c4PPS", 0, L""},
        PathCase{"trailing_backslashes_dropped", kSetup + L" /D=C:\\Apps\\\\", L"C:\\Apps", 0, L""},
        PathCase{"relative_falls_back", kSetup + L" /D=Tolmaric", kDefault, EXIT_FOLDER_NOT_USABLE,
                 NotUsable(L"Tolmaric", kGiveFullPath)},
        PathCase{"below_a_file_falls_back", kSetup + L" /D=C:\\boot.ini\\Tolmaric", kDefault, EXIT_FOLDER_NOT_USABLE,
                 NotUsable(L"C:\\boot.ini\\Tolmaric", kGiveFullPath)},
        PathCase{"missing_drive_falls_back", kSetup + L" /D=Q:\\Tolmaric", kDefault, EXIT_FOLDER_NOT_USABLE,
                 NotUsable(L"Q:\\Tolmaric", kGiveFullPath)},
        PathCase{"quoted_option_overlooked", kSetup + L" \"/D=C:\\Some Folder\"", kDefault, EXIT_FOLDER_NOT_USABLE,
                 L"Give the folder as the last option, /D=FOLDER without quotation marks, even when it has blanks."},
        PathCase{"option_without_blank_before_is_no_option", L"TolmaricSetup.exe/D=C:\\Apps", kDefault, 0, L""}),
    CaseName());

// A separate class keeps the rows apart: GoogleTest runs each instantiation against every TEST_P
// of its fixture, so a shared one would send these rows through the /D= check too.
class InstallFolderPathTest : public WinsimTest, public testing::WithParamInterface<PathCase> {};

TEST_P(InstallFolderPathTest, RefusesWhatCannotBeInstalledAndRemoved) {
  const PathCase& c = GetParam();
  SetupOutcome outcome = CheckInstallFolderPath(c.installDir);
  EXPECT_EQ(outcome.dwExitCode, c.exitCode);
  EXPECT_EQ(outcome.text, c.text);
}

// The path must start with a letter, a colon and a backslash, with something after them: C:\T is
// enough.
const std::wstring kBelowRoot = L"give a folder below the root of a local drive.";
const std::wstring kBadStep = L"its path has an empty, \".\" or \"..\" step.";
// Holds for a step in the middle too, as in C:\Tolmaric.\x.
const std::wstring kDropped = L"a step of its path ends with a \".\" or a blank, which Windows drops.";
// The longest folder the rules take, and one character more.
const std::wstring kLongest = L"C:\\" + std::wstring(kMaxInstallFolderLength - 3, L'a');
// Must stay below kLongest, since these strings are built in the order they are defined. With the
// limit of 221 that the expected text spells out, kLongest is 3 + 218 characters and this one 222.
// That text is a literal, so a new limit has to be entered there as well.
const std::wstring kTooLong = kLongest + L"a";

// Blanks and signs such as & ^ ! ( ) , = pass, as do letters beyond ASCII, but a percent sign does
// not. In the stream row the second colon is what is refused.
INSTANTIATE_TEST_SUITE_P(
    Folders, InstallFolderPathTest,
    testing::Values(
        PathCase{"default_folder", L"", kDefault, 0, L""}, PathCase{"below_drive_root", L"", L"C:\\T", 0, L""},
        PathCase{"odd_but_removable_names", L"", L"D:\\a & b ^ c ! (d) , e = f\\T\u00f6lmaric \u0141", 0, L""},
        PathCase{"longest", L"", kLongest, 0, L""},
        PathCase{"percent", L"", L"C:\\Tol%PATH%maric", EXIT_FOLDER_NOT_USABLE,
                 NotUsable(L"C:\\Tol%PATH%maric", L"its path holds a '%'.")},
        PathCase{"drive_root", L"", L"C:\\", EXIT_FOLDER_NOT_USABLE, NotUsable(L"C:\\", kBelowRoot)},
        PathCase{"no_backslash_after_drive", L"", L"C:Tolmaric", EXIT_FOLDER_NOT_USABLE,
                 NotUsable(L"C:Tolmaric", kBelowRoot)},
        PathCase{"network_share", L"", L"\\\\server\\share\\Tolmaric", EXIT_FOLDER_NOT_USABLE,
                 NotUsable(L"\\\\server\\share\\Tolmaric", kBelowRoot)},
        PathCase{"device_path", L"", L"\\\\?\\C:\\Tolmaric", EXIT_FOLDER_NOT_USABLE,
                 NotUsable(L"\\\\?\\C:\\Tolmaric", kBelowRoot)},
        PathCase{"no_drive_letter", L"", L"1:\\Tolmaric", EXIT_FOLDER_NOT_USABLE,
                 NotUsable(L"1:\\Tolmaric", kBelowRoot)},
        PathCase{"empty_step", L"", L"C:\\Apps\\\\Tolmaric", EXIT_FOLDER_NOT_USABLE,
                 NotUsable(L"C:\\Apps\\\\Tolmaric", kBadStep)},
        PathCase{"empty_first_step", L"", L"C:\\\\Tolmaric", EXIT_FOLDER_NOT_USABLE,
                 NotUsable(L"C:\\\\Tolmaric", kBadStep)},
        PathCase{"empty_last_step", L"", L"C:\\Tolmaric\\", EXIT_FOLDER_NOT_USABLE,
                 NotUsable(L"C:\\Tolmaric\\", kBadStep)},
        PathCase{"dot_step", L"", L"C:\\.\\Tolmaric", EXIT_FOLDER_NOT_USABLE, NotUsable(L"C:\\.\\Tolmaric", kBadStep)},
        PathCase{"dot_dot_step", L"", L"C:\\Tools\\..\\Tolmaric", EXIT_FOLDER_NOT_USABLE,
                 NotUsable(L"C:\\Tools\\..\\Tolmaric", kBadStep)},
        PathCase{"slash", L"", L"C:\\Apps/Tolmaric", EXIT_FOLDER_NOT_USABLE,
                 NotUsable(L"C:\\Apps/Tolmaric", L"its path holds a '/'.")},
        PathCase{"stream", L"", L"C:\\Tolmaric:data", EXIT_FOLDER_NOT_USABLE,
                 NotUsable(L"C:\\Tolmaric:data", L"its path holds a ':'.")},
        PathCase{"semicolon", L"", L"C:\\Apps;Tools\\Tolmaric", EXIT_FOLDER_NOT_USABLE,
                 NotUsable(L"C:\\Apps;Tools\\Tolmaric", L"its path holds a ';'.")},
        PathCase{"wildcard", L"", L"C:\\Tol*", EXIT_FOLDER_NOT_USABLE,
                 NotUsable(L"C:\\Tol*", L"its path holds a '*'.")},
        PathCase{"pipe", L"", L"C:\\a|b", EXIT_FOLDER_NOT_USABLE, NotUsable(L"C:\\a|b", L"its path holds a '|'.")},
        PathCase{"control_character", L"", L"C:\\a\tb", EXIT_FOLDER_NOT_USABLE,
                 NotUsable(L"C:\\a\tb", L"its path holds a control character.")},
        PathCase{"trailing_dot", L"", L"C:\\Tolmaric.\\x", EXIT_FOLDER_NOT_USABLE,
                 NotUsable(L"C:\\Tolmaric.\\x", kDropped)},
        PathCase{"trailing_blank", L"", L"C:\\Tolmaric ", EXIT_FOLDER_NOT_USABLE,
                 NotUsable(L"C:\\Tolmaric ", kDropped)},
        PathCase{"too_long", L"", kTooLong, EXIT_FOLDER_NOT_USABLE,
                 NotUsable(kTooLong, L"its path is longer than 221 characters.")}),
    CaseName());

}  // namespace
