// The registry as the product reads and deletes it: missing keys and values, a key
// with subkeys that cannot be deleted, the end of an enumeration, values of another
// type or size than asked for, and key paths longer than 255 characters.
#include <windows.h>

#include <cstring>
#include <string>

#include "Check.h"
#include "Checks.h"
#include "Fixture.h"

namespace conformance {
namespace {

const std::wstring kRoot = fixture::kTestKey;

#define CHECK_STATUS(actual, expected) CheckStatus(__LINE__, #actual, (actual), (expected))
void CheckStatus(int line, const char* call, LSTATUS actual, LSTATUS expected) {
  CHECK_AT(line, actual == expected, "%s: %ld, expected %ld", call, static_cast<long>(actual),
           static_cast<long>(expected));
}

HKEY Open(const std::wstring& path) {
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key);
  CHECK(status == ERROR_SUCCESS, "opening %s: %ld", Printable(path).c_str(), static_cast<long>(status));
  return key;
}

void MissingKeyIsNotFound() {
  fixture::RemoveKeyTree(kRoot);
  fixture::CreateKey(kRoot);
  auto preset = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0xdeadbeef));
  HKEY key = preset;
  CHECK_STATUS(RegOpenKeyExW(HKEY_CURRENT_USER, (kRoot + L"\\Missing").c_str(), 0, KEY_READ, &key),
               ERROR_FILE_NOT_FOUND);
  // Windows clears the handle of a failed open.
  CHECK(key == nullptr, "handle after a failed open: %p", static_cast<void*>(key));
  key = preset;
  CHECK_STATUS(RegOpenKeyExW(HKEY_CURRENT_USER, (kRoot + L"\\Missing\\Deeper").c_str(), 0, KEY_READ, &key),
               ERROR_FILE_NOT_FOUND);
  CHECK_STATUS(RegDeleteKeyW(HKEY_CURRENT_USER, (kRoot + L"\\Missing").c_str()), ERROR_FILE_NOT_FOUND);
  // Names ignore case, and a trailing backslash names the same key.
  key = Open(L"SOFTWARE\\tolmaricconformance\\");
  RegCloseKey(key);
}

void MissingValueIsNotFound() {
  fixture::CreateKey(kRoot);
  HKEY key = Open(kRoot);
  DWORD type = 0xdeadbeef;
  BYTE data[8];
  std::memset(data, 0xcc, sizeof data);
  DWORD size = sizeof data;
  CHECK_STATUS(RegQueryValueExW(key, L"Missing", nullptr, &type, data, &size), ERROR_FILE_NOT_FOUND);
  CHECK(type == 0xdeadbeef, "type untouched: %lu", static_cast<unsigned long>(type));
  CHECK(size == sizeof data, "size untouched: %lu", static_cast<unsigned long>(size));
  CHECK(data[0] == 0xcc, "data untouched");
  RegCloseKey(key);
}

void KeyWithSubkeysIsNotDeleted() {
  fixture::RemoveKeyTree(kRoot);
  fixture::CreateKey(kRoot + L"\\Parent\\Child");
  CHECK_STATUS(RegDeleteKeyW(HKEY_CURRENT_USER, (kRoot + L"\\Parent").c_str()), ERROR_ACCESS_DENIED);
  HKEY key = Open(kRoot + L"\\Parent\\Child");
  RegCloseKey(key);
  CHECK_STATUS(RegDeleteKeyW(HKEY_CURRENT_USER, (kRoot + L"\\Parent\\Child").c_str()), ERROR_SUCCESS);
  CHECK_STATUS(RegDeleteKeyW(HKEY_CURRENT_USER, (kRoot + L"\\Parent").c_str()), ERROR_SUCCESS);
  key = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0xdeadbeef));
  CHECK_STATUS(RegOpenKeyExW(HKEY_CURRENT_USER, (kRoot + L"\\Parent").c_str(), 0, KEY_READ, &key),
               ERROR_FILE_NOT_FOUND);
}

void EnumerationEndsWithNoMoreItems() {
  fixture::RemoveKeyTree(kRoot);
  fixture::CreateKey(kRoot + L"\\Beta");
  fixture::CreateKey(kRoot + L"\\alpha");
  HKEY key = Open(kRoot);
  const wchar_t* expected[] = {L"alpha", L"Beta"};
  for (DWORD index = 0; index < 2; ++index) {
    WCHAR name[260];
    DWORD length = 260;
    FILETIME written{};
    CHECK_STATUS(RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, &written), ERROR_SUCCESS);
    CHECK(std::wstring(name) == expected[index], "index %lu: %s", static_cast<unsigned long>(index),
          Printable(name).c_str());
    CHECK(length == wcslen(expected[index]), "index %lu: length %lu", static_cast<unsigned long>(index),
          static_cast<unsigned long>(length));
  }
  WCHAR name[260] = L"untouched";
  DWORD length = 260;
  CHECK_STATUS(RegEnumKeyExW(key, 2, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  CHECK(std::wstring(name) == L"untouched", "name after the end: %s", Printable(name).c_str());
  CHECK(length == 260, "length after the end: %lu", static_cast<unsigned long>(length));
  // A name buffer too small for the name (with its null) is refused.
  length = 5;
  CHECK_STATUS(RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  RegCloseKey(key);
}

void ValueOfAnotherTypeOrSize() {
  fixture::CreateKey(kRoot);
  const WCHAR text[] = L"on";
  fixture::SetValue(kRoot, L"", REG_SZ, text, sizeof text);
  DWORD number = 1;
  fixture::SetValue(kRoot, L"Number", REG_DWORD, &number, sizeof number);
  HKEY key = Open(kRoot);

  // The default value, read as a DWORD the way the airplane-mode value is read.
  DWORD value = 0xdeadbeef;
  DWORD type = 0xdeadbeef;
  DWORD size = sizeof value;
  LSTATUS status = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  CHECK(type == REG_SZ, "type of the default value: %lu", static_cast<unsigned long>(type));
  if (sizeof text > sizeof value) {
    CHECK(status == ERROR_MORE_DATA, "text longer than a DWORD: %ld", static_cast<long>(status));
  } else {
    CHECK(status == ERROR_SUCCESS, "text that fits a DWORD: %ld", static_cast<long>(status));
  }
  CHECK(size == sizeof text, "size reported: %lu, expected %lu", static_cast<unsigned long>(size),
        static_cast<unsigned long>(sizeof text));

  // A buffer too small: ERROR_MORE_DATA with the size needed; the size alone without one.
  BYTE small[2];
  size = sizeof small;
  type = 0xdeadbeef;
  CHECK_STATUS(RegQueryValueExW(key, L"Number", nullptr, &type, small, &size), ERROR_MORE_DATA);
  CHECK(size == 4 && type == REG_DWORD, "size %lu type %lu", static_cast<unsigned long>(size),
        static_cast<unsigned long>(type));
  size = 0;
  CHECK_STATUS(RegQueryValueExW(key, L"number", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  CHECK(size == 4, "size query: %lu", static_cast<unsigned long>(size));
  value = 0;
  size = sizeof value;
  CHECK_STATUS(RegQueryValueExW(key, L"Number", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
               ERROR_SUCCESS);
  CHECK(value == 1 && size == 4, "value %lu size %lu", static_cast<unsigned long>(value),
        static_cast<unsigned long>(size));
  RegCloseKey(key);
}

void PathsLongerThan255Characters() {
  fixture::RemoveKeyTree(kRoot);
  // Six levels of 60 characters: the whole path is far longer than 255 characters, each
  // name well within the limit of a key name.
  std::wstring path = kRoot;
  const std::wstring level(60, L'k');
  for (int i = 0; i < 6; ++i) path += L"\\" + level;
  CHECK(path.size() > 255, "path length %lu", static_cast<unsigned long>(path.size()));
  fixture::CreateKey(path);
  HKEY key = Open(path);
  RegCloseKey(key);
  CHECK_STATUS(RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str()), ERROR_SUCCESS);
  fixture::RemoveKeyTree(kRoot);

  // A name of 255 characters is the longest a key may have; the enumeration hands it out
  // in a buffer of 256 and refuses one of 255.
  std::wstring longest = kRoot + L"\\" + std::wstring(255, L'n');
  fixture::CreateKey(longest);
  HKEY parent = Open(kRoot);
  WCHAR name[260];
  DWORD length = 256;
  CHECK_STATUS(RegEnumKeyExW(parent, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  CHECK(length == 255, "length %lu", static_cast<unsigned long>(length));
  length = 255;
  CHECK_STATUS(RegEnumKeyExW(parent, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  RegCloseKey(parent);
  CHECK_STATUS(RegDeleteKeyW(HKEY_CURRENT_USER, longest.c_str()), ERROR_SUCCESS);

  // A name of 256 characters cannot exist.
  HKEY key256 = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0xdeadbeef));
  std::wstring tooLong = kRoot + L"\\" + std::wstring(256, L'n');
  LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, tooLong.c_str(), 0, KEY_READ, &key256);
  CHECK(status == ERROR_FILE_NOT_FOUND || status == ERROR_INVALID_PARAMETER, "256 characters: %ld",
        static_cast<long>(status));
}

}  // namespace

void RegistryChecks() {
  Run("registry: missing key", MissingKeyIsNotFound);
  Run("registry: missing value", MissingValueIsNotFound);
  Run("registry: key with subkeys", KeyWithSubkeysIsNotDeleted);
  Run("registry: end of the enumeration", EnumerationEndsWithNoMoreItems);
  Run("registry: value of another type or size", ValueOfAnotherTypeOrSize);
  Run("registry: long paths", PathsLongerThan255Characters);
}

}  // namespace conformance
