// The simulated registry's writing calls behave as the install routine relies on: keys
// created with every missing parent, existing keys opened, values written only through
// a handle with KEY_SET_VALUE, and every handle counted.
#include <windows.h>

#include "WinsimFixture.h"
#include "winsim/control_registry.h"

namespace {

using WinsimRegistryTest = WinsimTest;

TEST_F(WinsimRegistryTest, CreateMakesMissingParentsAndOpensAnExistingKey) {
  HKEY key = reinterpret_cast<HKEY>(0x1234);
  DWORD disposition = 0xdeadbeef;
  // No part of the path exists yet, so A and Bb are created on the way to C. Only the handle to C
  // is handed out, hence the count of one below.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"A\\Bb\\C", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                            nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  EXPECT_EQ(winsim::registry::Subkeys(HKEY_LOCAL_MACHINE, L"a"), std::vector<std::wstring>{L"Bb"});
  EXPECT_EQ(winsim::LiveCount(winsim::resource::kRegistryKey), 1);
  DWORD seven = 7;
  ASSERT_EQ(RegSetValueExW(key, L"Types", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&seven), sizeof seven),
            ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  HKEY again = nullptr;
  // The same path in lower case must open the existing key and not create a second one. This time
  // the handle has only the right to query.
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"a\\bb\\c", 0, nullptr, 0, KEY_QUERY_VALUE, nullptr, &again, &disposition),
      ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  // Opened without KEY_SET_VALUE: the value stays as it was.
  DWORD eight = 8;
  EXPECT_EQ(RegSetValueExW(again, L"Types", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&eight), sizeof eight),
            ERROR_ACCESS_DENIED);
  // The DWORD 7 is stored as its little-endian bytes 7, 0, 0, 0. They are unchanged after the
  // refused write of 8, and the value's name is found in any case.
  EXPECT_EQ(winsim::registry::GetValue(HKEY_LOCAL_MACHINE, L"A\\Bb\\C", L"TYPES"),
            (winsim::registry::RegistryValue{REG_DWORD, {7, 0, 0, 0}}));
  EXPECT_EQ(RegCloseKey(again), ERROR_SUCCESS);

  // A planned failure must have no side effects: the output handle keeps its earlier value, the
  // key is not created and no handle is counted.
  winsim::FailCall("RegCreateKeyExW", ERROR_ACCESS_DENIED);
  HKEY untouched = reinterpret_cast<HKEY>(0x1234);
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"D", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &untouched, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(untouched, reinterpret_cast<HKEY>(0x1234));
  EXPECT_FALSE(winsim::registry::KeyExists(HKEY_LOCAL_MACHINE, L"D"));
  ExpectNothingHeldAndNoFaults();
}

TEST_F(WinsimRegistryTest, ValueOfADeletedKeyCannotBeWritten) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"E", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The key can be deleted while a handle to it is open. The handle stays counted and must still
  // be closed.
  ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"E"), ERROR_SUCCESS);
  BYTE byte = 1;
  // The write fails with an error of its own and does not bring the key back, as the next check
  // shows.
  EXPECT_EQ(RegSetValueExW(key, L"V", 0, REG_BINARY, &byte, 1), ERROR_KEY_DELETED);
  EXPECT_FALSE(winsim::registry::KeyExists(HKEY_LOCAL_MACHINE, L"E"));
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  ExpectNothingHeldAndNoFaults();
}

}  // namespace
