/*
 * Reads a file's message 0 and version information through the Windows calls meant for them and
 * prints both as text. PrintResources formats the message first, if there are strings for it, and
 * then walks the version block: translation, named strings, fixed part. The translation comes
 * first because the path of each named string contains it. A required part that cannot be read
 * ends the run through Check or Fail, while a missing named string is merely printed as such.
 */
#include "ResourceChecks.h"

#include <windows.h>

#include "../common/RigFailure.h"
#include "ResourceHolders.h"

#include <cstdarg>

namespace rig {
namespace {

const wchar_t *const kVersionStrings[] = {L"CompanyName",      L"FileDescription", L"FileVersion",   L"InternalName",
                                          L"OriginalFilename", L"ProductName",     L"ProductVersion"};

// As Event Viewer does: the file loaded as data only (nothing of it runs), message 0
// in any language the file has, the insertion strings as an argument array.
std::wstring FormatMessageZero(const std::wstring &path, const std::vector<std::wstring> &insertionStrings) {
  LibraryModule file(LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
  Check(file.valid(), L"LoadLibraryExW(" + path + L", LOAD_LIBRARY_AS_DATAFILE)");
  // Holds bare pointers into the caller's strings, which stay alive throughout the call.
  std::vector<DWORD_PTR> arguments;
  for (const std::wstring &text : insertionStrings) arguments.push_back(reinterpret_cast<DWORD_PTR>(text.c_str()));
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the function takes the address of this pointer, disguised
  // as a text pointer, and stores a buffer there that LocalFree must release.
  wchar_t *message = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_ALLOCATE_BUFFER, file.get(), 0, 0,
      reinterpret_cast<wchar_t *>(&message), 0, reinterpret_cast<va_list *>(arguments.data()));
  // Saved before the copy and LocalFree, which may change the last error.
  DWORD error = GetLastError();
  // Copied so that the buffer can be freed before Fail leaves the function.
  std::wstring text = length > 0 ? std::wstring(message, length) : std::wstring();
  if (message != nullptr) LocalFree(message);
  if (length == 0) Fail(L"FormatMessageW(message 0 of " + path + L")", error);
  return text;
}

std::wstring VersionText(WORD high, WORD low, WORD high2, WORD low2) {
  return std::to_wstring(high) + L"." + std::to_wstring(low) + L"." + std::to_wstring(high2) + L"." +
         std::to_wstring(low2);
}

void PrintVersion(FILE *out, const std::wstring &path) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  Check(size != 0, L"GetFileVersionInfoSizeW(" + path + L")");
  // The pointers that VerQueryValueW hands out below point into this block, so it must outlive
  // them and they are not freed.
  std::vector<BYTE> block(size);
  Check(GetFileVersionInfoW(path.c_str(), 0, size, block.data()) != FALSE, L"GetFileVersionInfoW(" + path + L")");

  struct Translation {
    WORD language;
    WORD codePage;
  } *translations = nullptr;
  UINT length = 0;
  // The length is in bytes and must cover at least one pair; only the first translation is used.
  if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translations), &length) ||
      length < sizeof(Translation))
    Fail(L"the version information of " + path + L" has no translation");
  wchar_t translation[16];
  // Language and code page become four hex digits each: 0x0409 and 0x04B0 give "040904b0".
  swprintf(translation, 16, L"%04x%04x", translations[0].language, translations[0].codePage);
  fwprintf(out, L"version translation: %ls\n", translation);
  std::wstring prefix = std::wstring(L"\\StringFileInfo\\") + translation + L"\\";
  for (const wchar_t *name : kVersionStrings) {
    wchar_t *value = nullptr;
    UINT chars = 0;
    std::wstring query = prefix + name;
    if (VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void **>(&value), &chars) && value != nullptr)
      fwprintf(out, L"version %ls: %ls\n", name, value);
    else
      fwprintf(out, L"version %ls: (none)\n", name);
  }

  VS_FIXEDFILEINFO *fixed = nullptr;
  if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void **>(&fixed), &length) ||
      length < sizeof(VS_FIXEDFILEINFO))
    Fail(L"the version information of " + path + L" has no fixed part");
  fwprintf(out, L"version fixed: %ls %ls\n",
           VersionText(HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
                       LOWORD(fixed->dwFileVersionLS))
               .c_str(),
           VersionText(HIWORD(fixed->dwProductVersionMS), LOWORD(fixed->dwProductVersionMS),
                       HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS))
               .c_str());
}

}  // namespace

void PrintResources(FILE *out, const std::wstring &path, const std::vector<std::wstring> &insertionStrings) {
  // Without strings the message is skipped, so a file that has no message table can still show its
  // version.
  if (!insertionStrings.empty())
    fwprintf(out, L"message 0: [%ls]\n", FormatMessageZero(path, insertionStrings).c_str());
  PrintVersion(out, path);
  fflush(out);
}

}  // namespace rig
