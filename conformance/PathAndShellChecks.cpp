// Strings, paths, environment and shell as the programs use them: strsafe's results,
// the module path in a short buffer, short paths in place, a missing environment
// variable, the root of a path, and what ShellExecuteW returns.
#include <windows.h>
#include <shellapi.h>
#include <shlwapi.h>
#include <strsafe.h>

#include <cstring>
#include <string>

#include "Check.h"
#include "Checks.h"

namespace conformance {
namespace {

// A macro so that __LINE__ and the text of the call come from the place of the check and not from
// CheckResult.
#define CHECK_HR(actual, expected) CheckResult(__LINE__, #actual, (actual), (expected))
void CheckResult(int line, const char* call, HRESULT actual, HRESULT expected) {
  // The cast to DWORD drops the sign before widening. Where long has 64 bits, 0x8007007a would
  // otherwise be printed as 0xffffffff8007007a.
  CHECK_AT(line, actual == expected, "%s: 0x%08lx, expected 0x%08lx", call,
           static_cast<unsigned long>(static_cast<DWORD>(actual)),
           static_cast<unsigned long>(static_cast<DWORD>(expected)));
}

void StrsafeCutsAndTerminates() {
  WCHAR dest[5];
  // The filler leaves no null in the buffer, so a terminator found later was written by the call
  // under test.
  wmemset(dest, L'#', 5);
  // Five places hold four characters and the null. The copy reports failure and yet leaves usable
  // text, abcd.
  CHECK_HR(StringCchCopyW(dest, 5, L"abcdefg"), STRSAFE_E_INSUFFICIENT_BUFFER);
  CHECK(std::wstring(dest) == L"abcd", "cut copy: %s", Printable(dest).c_str());
  CHECK_HR(StringCchCopyW(dest, 5, L"abcd"), S_OK);
  CHECK(std::wstring(dest) == L"abcd", "copy that fits: %s", Printable(dest).c_str());
  CHECK_HR(StringCchCopyW(dest, 5, L"ab"), S_OK);
  // After ab two places are left before the null, so cd is appended and ef is lost.
  CHECK_HR(StringCchCatW(dest, 5, L"cdef"), STRSAFE_E_INSUFFICIENT_BUFFER);
  CHECK(std::wstring(dest) == L"abcd", "cut append: %s", Printable(dest).c_str());
  // The buffer is full with abcd and its null, but appending nothing needs no room and succeeds.
  CHECK_HR(StringCchCatW(dest, 5, L""), S_OK);
  // Without a null in the five places the append cannot find the end of the text. That is an
  // invalid parameter, not a lack of room.
  wmemset(dest, L'#', 5);
  CHECK_HR(StringCchCatW(dest, 5, L"x"), STRSAFE_E_INVALID_PARAMETER);
  // A size of 0 has no place even for the null, so nothing can be cut to fit.
  CHECK_HR(StringCchCopyW(dest, 0, L"x"), STRSAFE_E_INVALID_PARAMETER);

  WCHAR text[8];
  // The whole text abcdef-12 has nine characters; seven of them fit beside the null.
  CHECK_HR(StringCchPrintfW(text, 8, L"%ls-%lu", L"abcdef", 12ul), STRSAFE_E_INSUFFICIENT_BUFFER);
  CHECK(std::wstring(text) == L"abcdef-", "cut printf: %s", Printable(text).c_str());
  CHECK_HR(StringCchPrintfW(text, 8, L"0x%04lx", 0xabul), S_OK);
  CHECK(std::wstring(text) == L"0x00ab", "printf that fits: %s", Printable(text).c_str());
  // Seven digits and the null fill the eight places exactly. The next call has one digit more and
  // loses its last one, the 8.
  CHECK_HR(StringCchPrintfW(text, 8, L"%lu", 1234567ul), S_OK);
  CHECK_HR(StringCchPrintfW(text, 8, L"%lu", 12345678ul), STRSAFE_E_INSUFFICIENT_BUFFER);
  CHECK(std::wstring(text) == L"1234567", "eight digits in eight: %s", Printable(text).c_str());

  size_t length = 99;
  CHECK_HR(StringCchLengthW(L"abc", 4, &length), S_OK);
  CHECK(length == 3, "length %lu", static_cast<unsigned long>(length));
  // The limit counts the null: abc needs 4, while abcd has no null among its first four characters
  // and is refused.
  CHECK_HR(StringCchLengthW(L"abcd", 4, &length), STRSAFE_E_INVALID_PARAMETER);

  char narrow[4];
  CHECK_HR(StringCchCopyA(narrow, 4, "abcd"), STRSAFE_E_INSUFFICIENT_BUFFER);
  CHECK(std::strcmp(narrow, "abc") == 0, "cut narrow copy: %s", narrow);
  CHECK_HR(StringCchCopyA(narrow, 4, "a"), S_OK);
  // The narrow versions follow the same rule: a and its null leave two places, which take bc.
  CHECK_HR(StringCchCatA(narrow, 4, "bcd"), STRSAFE_E_INSUFFICIENT_BUFFER);
  CHECK(std::strcmp(narrow, "abc") == 0, "cut narrow append: %s", narrow);
}

void ModulePathInAShortBuffer() {
  WCHAR full[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, full, MAX_PATH);
  // The steps below rely on both bounds. More than four characters make the buffer of five too
  // short, and less than MAX_PATH means that full holds the uncut path.
  CHECK(length > 4 && length < MAX_PATH, "length %lu", static_cast<unsigned long>(length));
  CHECK(length == wcslen(full), "the length without the null");

  WCHAR cut[5];
  wmemset(cut, L'#', 5);
  // A preset value that no call here is expected to set, so an error code left by an earlier call
  // cannot pass for this one's.
  SetLastError(0xdeadbeef);
  DWORD result = GetModuleFileNameW(nullptr, cut, 5);
  CHECK(result == 5, "a short buffer gives its size: %lu", static_cast<unsigned long>(result));
  CHECK_LAST_ERROR(ERROR_INSUFFICIENT_BUFFER);
  // Known Wine difference. Windows (since Vista) documents that a path too long for the
  // buffer is cut to nSize characters including the terminating null; Wine 8 fills all
  // nSize characters and leaves the text unterminated, as Windows XP did. winsim follows
  // Windows, which the programs' 260-character buffers are written for.
  TODO_WINE CHECK(cut[4] == L'\0', "terminated within the buffer: %s", Printable(std::wstring(cut, 5)).c_str());
  // Only four characters are compared, since the fifth place is the one on which Windows and Wine
  // differ.
  CHECK(std::wstring(cut, 4) == std::wstring(full, 4), "the first four characters: %s",
        Printable(std::wstring(cut, 4)).c_str());

  WCHAR exact[MAX_PATH];
  SetLastError(0xdeadbeef);
  // For a path of 20 characters the two calls pass 20 and 21. Both return 20, so the return value
  // alone does not tell a cut path from a whole one; the last error does.
  result = GetModuleFileNameW(nullptr, exact, length);
  CHECK(result == length, "a buffer without room for the null: %lu", static_cast<unsigned long>(result));
  CHECK_LAST_ERROR(ERROR_INSUFFICIENT_BUFFER);
  result = GetModuleFileNameW(nullptr, exact, length + 1);
  CHECK(result == length && std::wstring(exact) == full, "a buffer with room for the null: %lu",
        static_cast<unsigned long>(result));
}

void ShortPathOfTheProgram() {
  WCHAR full[MAX_PATH];
  DWORD fullLength = GetModuleFileNameW(nullptr, full, MAX_PATH);
  WCHAR shortPath[MAX_PATH];
  DWORD length = GetShortPathNameW(full, shortPath, MAX_PATH);
  CHECK(length > 0 && length == wcslen(shortPath), "short path %s: %lu", Printable(shortPath).c_str(),
        static_cast<unsigned long>(length));
  // The program's folder has a blank, and a short path has none.
  CHECK(std::wstring(full).find(L' ') != std::wstring::npos, "the long path has a blank: %s", Printable(full).c_str());
  CHECK(std::wstring(shortPath).find(L' ') == std::wstring::npos, "the short path has none: %s",
        Printable(shortPath).c_str());
  CHECK(length < fullLength, "shorter: %lu of %lu", static_cast<unsigned long>(length),
        static_cast<unsigned long>(fullLength));

  // In place, in the buffer of the long path.
  WCHAR inPlace[MAX_PATH];
  std::memcpy(inPlace, full, sizeof full);
  // Source and destination are the same array, so the call must not spoil its input before it has
  // read it. The result has to match the one from separate buffers.
  CHECK(GetShortPathNameW(inPlace, inPlace, MAX_PATH) == length && std::wstring(inPlace) == shortPath, "in place: %s",
        Printable(inPlace).c_str());

  // Too small by one: the size needed with the null, and nothing copied.
  WCHAR small[MAX_PATH];
  wmemset(small, L'#', MAX_PATH);
  small[MAX_PATH - 1] = L'\0';
  // On success the return value leaves out the null, but as a size needed it includes it. A short
  // path of 31 characters returns 31 when it fits, and 32 when the buffer has only 31 places.
  DWORD needed = GetShortPathNameW(full, small, length);
  CHECK(needed == length + 1, "needed %lu", static_cast<unsigned long>(needed));
  CHECK(small[0] == L'#', "nothing copied into a short buffer");

  SetLastError(0xdeadbeef);
  wmemset(small, L'#', 4);
  DWORD missing = GetShortPathNameW(L"C:\\windows\\tolmaric-conformance-missing.exe", small, MAX_PATH);
  CHECK(missing == 0, "a missing file: %lu", static_cast<unsigned long>(missing));
  CHECK_LAST_ERROR(ERROR_FILE_NOT_FOUND);
}

void MissingEnvironmentVariable() {
  WCHAR value[8];
  wmemset(value, L'#', 8);
  SetLastError(0xdeadbeef);
  DWORD result = GetEnvironmentVariableW(L"TOLMARIC_CONFORMANCE_UNSET", value, 8);
  CHECK(result == 0, "missing: %lu", static_cast<unsigned long>(result));
  CHECK_LAST_ERROR(ERROR_ENVVAR_NOT_FOUND);
  CHECK(value[0] == L'#', "buffer untouched");

  WCHAR comSpec[MAX_PATH];
  DWORD length = GetEnvironmentVariableW(L"ComSpec", comSpec, MAX_PATH);
  CHECK(length > 0 && length == wcslen(comSpec), "ComSpec: %lu", static_cast<unsigned long>(length));
  // The length from the call above lacks the null. For a value of 27 characters, a size of 27 is
  // refused with 28, and a size of 28 succeeds with 27. The changed case of the name must not
  // matter in either call.
  CHECK(GetEnvironmentVariableW(L"COMSPEC", comSpec, length) == length + 1, "too small: the size with the null");
  CHECK(GetEnvironmentVariableW(L"comspec", comSpec, length + 1) == length, "names ignore case");
}

void RootOfAPath() {
  // Each case gives the path, the expected result and what must be left in the buffer. A drive
  // root keeps its backslash, while a share root ends without one.
  struct Case {
    const char* path;
    BOOL result;
    const char* root;
  } cases[] = {
      {"C:\\Windows\\system32", TRUE, "C:\\"},
      {"C:\\", TRUE, "C:\\"},
      {"c:\\ulvo\\Morvathen.log", TRUE, "c:\\"},
      {"\\\\server\\share\\folder\\file", TRUE, "\\\\server\\share"},
      {"\\Windows", TRUE, "\\"},
      // A drive without its backslash is no root: the drive is what is left.
      {"C:", FALSE, "C:"},
      {"C:relative", FALSE, "C:"},
      {"", FALSE, ""},
  };
  for (const Case& c : cases) {
    Context context(c.path);
    char buffer[MAX_PATH];
    // PathStripToRootA cuts the text in place, so the literal is copied into a writable buffer
    // first.
    std::strcpy(buffer, c.path);
    BOOL result = PathStripToRootA(buffer);
    // Compared with TRUE itself, so another nonzero result would count as a failure.
    CHECK(result == c.result, "result %d", result);
    CHECK(std::strcmp(buffer, c.root) == 0, "root \"%s\"", buffer);
  }
  // A relative path has no root: nothing is left of it.
  char relative[MAX_PATH] = "Windows\\system32";
  BOOL result = PathStripToRootA(relative);
  CHECK(!result, "relative: %d", result);
  CHECK(relative[0] == '\0', "relative: \"%s\" left", relative);
}

void ShellExecuteResults() {
  WCHAR comSpec[MAX_PATH];
  CHECK(GetEnvironmentVariableW(L"ComSpec", comSpec, MAX_PATH) > 0, "ComSpec");
  // The HINSTANCE returned is really a number: above 32 means started, and 32 or less is an error
  // code. The command exit ends the interpreter at once, so none is left running.
  auto started = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, nullptr, comSpec, L"/c exit", nullptr, SW_HIDE));
  CHECK(started > 32, "the interpreter hidden: %ld", static_cast<long>(started));
  auto missing = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, nullptr, L"C:\\windows\\tolmaric-conformance-missing.exe", nullptr, nullptr, SW_HIDE));
  // SE_ERR_FNF is 2 and so lies in the error range; the check asks for this very code and not just
  // for a failure.
  CHECK(missing == SE_ERR_FNF, "a missing program: %ld", static_cast<long>(missing));
}

}  // namespace

// The functions share no buffers and preset the last error where they check it, so their order is
// free.
void PathAndShellChecks() {
  Run("strsafe: results", StrsafeCutsAndTerminates);
  Run("module: path in a short buffer", ModulePathInAShortBuffer);
  Run("paths: short path of the program", ShortPathOfTheProgram);
  Run("environment: missing variable", MissingEnvironmentVariable);
  Run("paths: root of a path", RootOfAPath);
  Run("shell: ShellExecuteW results", ShellExecuteResults);
}

}  // namespace conformance
