#include "InstallFolderPath.h"

#include <windows.h>

#include "ProductRules.h"
#include "SetupText.h"

namespace {

// NSIS's own spelling of the option; it looks for it with a blank before it.
constexpr WCHAR kFolderOption[] = L" /D=";
constexpr WCHAR kQuotedFolderOption[] = L"\"/D=";

SetupOutcome NotUsable(const std::wstring& folder, const std::wstring& why) {
  return SetupOutcome::Failure(EXIT_FOLDER_NOT_USABLE, L"The folder " + Quoted(folder) + L" cannot be used: " + why);
}

bool SameText(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

bool IsDriveLetter(WCHAR ch) { return (ch >= L'A' && ch <= L'Z') || (ch >= L'a' && ch <= L'z'); }

// Characters that a name may not hold, or that the removal cannot take in one: the
// command interpreter expands %NAME% even inside quotation marks, and the loader reads a
// ';' in the program's folder as the end of a folder of its search path (Morvathen.exe
// could then not load the DIFXAPI.dll beside it).
std::wstring RefusedCharacter(WCHAR ch) {
  if (ch < 0x20) return L"its path holds a control character.";
  switch (ch) {
    case L'/':
    case L':':
    case L';':
    case L'<':
    case L'>':
    case L'|':
    case L'?':
    case L'*':
    case L'"':
      return std::wstring(L"its path holds a '") + ch + L"'.";
    default:
      return std::wstring();
  }
}

}  // namespace

SetupOutcome CheckRequestedFolder(const std::wstring& commandLine, const std::wstring& installDir) {
  size_t at = commandLine.find(kFolderOption);
  if (at == std::wstring::npos) {
    if (commandLine.find(kQuotedFolderOption) != std::wstring::npos) {
      return SetupOutcome::Failure(
          EXIT_FOLDER_NOT_USABLE,
          L"Give the folder as the last option, /D=FOLDER without quotation marks, even when it has blanks.");
    }
    return SetupOutcome::Success();
  }
  std::wstring requested = commandLine.substr(at + (sizeof(kFolderOption) / sizeof(WCHAR) - 1));
  // NSIS drops trailing backslashes.
  while (!requested.empty() && requested.back() == L'\\') requested.pop_back();
  if (!SameText(requested, installDir)) {
    return NotUsable(requested, L"give a full path, without quotation marks, on an existing drive.");
  }
  return SetupOutcome::Success();
}

SetupOutcome CheckInstallFolderPath(const std::wstring& installDir) {
  if (installDir.find(L'%') != std::wstring::npos) return NotUsable(installDir, L"its path holds a '%'.");
  if (installDir.size() < 4 || !IsDriveLetter(installDir[0]) || installDir[1] != L':' || installDir[2] != L'\\') {
    return NotUsable(installDir, L"give a folder below the root of a local drive.");
  }
  // Each step from the one below the drive root: a name, never empty, "." or "..", and
  // never one whose last character Windows would drop (a dot or a blank).
  size_t stepStart = 3;
  for (size_t i = 3; i <= installDir.size(); ++i) {
    if (i < installDir.size() && installDir[i] != L'\\') {
      std::wstring refused = RefusedCharacter(installDir[i]);
      if (!refused.empty()) return NotUsable(installDir, refused);
      continue;
    }
    std::wstring step = installDir.substr(stepStart, i - stepStart);
    if (step.empty() || step == L"." || step == L"..") {
      return NotUsable(installDir, L"its path has an empty, \".\" or \"..\" step.");
    }
    if (step.back() == L'.' || step.back() == L' ') {
      return NotUsable(installDir, L"a step of its path ends with a \".\" or a blank, which Windows drops.");
    }
    stepStart = i + 1;
  }
  if (installDir.size() > kMaxInstallFolderLength) {
    return NotUsable(installDir, L"its path is longer than " +
                                     Decimal(static_cast<unsigned long>(kMaxInstallFolderLength)) + L" characters.");
  }
  return SetupOutcome::Success();
}
