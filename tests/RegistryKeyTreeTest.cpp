// Registry tree removal: depth first in one 520-character buffer, a resisting subkey
// stopping its parent, and a subkey whose path would not fit left alone without any
// write past the buffer.
#include <windows.h>

#include <cwchar>
#include <memory>

#include "RegistryKeyTree.h"
#include "WinsimFixture.h"
#include "winsim/control_registry.h"

namespace {

namespace reg = winsim::registry;

const wchar_t kKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Sarnelix";

class RegistryKeyTreeTest : public WinsimTest {
 protected:
  // Deletes in a heap buffer of exactly REGISTRY_PATH_CCH characters, so that ASan sees
  // any write past it; the buffer's text afterwards is kept in m_after.
  int Delete(const std::wstring& path) {
    std::unique_ptr<WCHAR[]> buffer(new WCHAR[REGISTRY_PATH_CCH]);
    std::wmemset(buffer.get(), L'#', REGISTRY_PATH_CCH);
    std::wmemcpy(buffer.get(), path.c_str(), path.size() + 1);
    int result = DeleteRegistryKeyTree(HKEY_LOCAL_MACHINE, buffer.get());
    m_after = buffer.get();
    return result;
  }
  std::wstring m_after;
};

TEST_F(RegistryKeyTreeTest, KeyWithoutSubkeysGoesWithoutBeingOpened) {
  reg::CreateKey(HKEY_LOCAL_MACHINE, kKey);
  EXPECT_EQ(Delete(kKey), 1);
  EXPECT_FALSE(reg::KeyExists(HKEY_LOCAL_MACHINE, kKey));
  EXPECT_EQ(winsim::CallCount("RegOpenKeyExW"), 0u);
  ExpectNothingHeldAndNoFaults();
}

TEST_F(RegistryKeyTreeTest, MissingKeyCountsAsRemoved) {
  EXPECT_EQ(Delete(kKey), 1);
  EXPECT_EQ(m_after, kKey);
  ExpectNothingHeldAndNoFaults();
}

TEST_F(RegistryKeyTreeTest, ThreeLevelTreeGoesCompletelyAndThePathIsGivenBack) {
  std::wstring key = kKey;
  for (const wchar_t* sub : {L"\\A\\A1\\A11", L"\\A\\A1\\A12", L"\\A\\A2", L"\\B", L"\\C\\C1"}) {
    reg::CreateKey(HKEY_LOCAL_MACHINE, key + sub);
  }
  for (const std::wstring& path : {key, key + L"\\"}) {
    reg::CreateKey(HKEY_LOCAL_MACHINE, key + L"\\A\\A1\\A11");
    EXPECT_EQ(Delete(path), 1);
    EXPECT_FALSE(reg::KeyExists(HKEY_LOCAL_MACHINE, key));
    EXPECT_TRUE(reg::KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"));
    // A trailing backslash of the caller's may be gone.
    EXPECT_EQ(m_after, key);
  }
  ExpectNothingHeldAndNoFaults();
}

TEST_F(RegistryKeyTreeTest, ResistingSubkeyKeepsItsAncestorsAndStopsItsParent) {
  std::wstring key = kKey;
  for (const wchar_t* sub : {L"\\A\\A1", L"\\B\\B1", L"\\B\\B2", L"\\B\\B3", L"\\C"}) {
    reg::CreateKey(HKEY_LOCAL_MACHINE, key + sub);
  }
  reg::DenyDelete(HKEY_LOCAL_MACHINE, key + L"\\B\\B2", ERROR_ACCESS_DENIED);
  EXPECT_EQ(Delete(key), 0);
  EXPECT_EQ(m_after, key);
  EXPECT_EQ(reg::Subkeys(HKEY_LOCAL_MACHINE, key), (std::vector<std::wstring>{L"B", L"C"}));
  EXPECT_EQ(reg::Subkeys(HKEY_LOCAL_MACHINE, key + L"\\B"), (std::vector<std::wstring>{L"B2", L"B3"}));
  ExpectNothingHeldAndNoFaults();
}

TEST_F(RegistryKeyTreeTest, KeyThatCannotBeOpenedStays) {
  std::wstring key = kKey;
  reg::CreateKey(HKEY_LOCAL_MACHINE, key + L"\\A");
  reg::DenyOpen(HKEY_LOCAL_MACHINE, key, ERROR_ACCESS_DENIED);
  EXPECT_EQ(Delete(key), 0);
  EXPECT_TRUE(reg::KeyExists(HKEY_LOCAL_MACHINE, key + L"\\A"));
  ExpectNothingHeldAndNoFaults();
}

TEST_F(RegistryKeyTreeTest, SubkeyWhosePathWouldNotFitIsLeftAlone) {
  // 60 + 1 + 255 + 1 + 230 characters and the null do not fit in 520.
  std::wstring key = kKey;
  std::wstring first = key + L"\\" + std::wstring(255, L'a');
  std::wstring second = first + L"\\" + std::wstring(230, L'b');
  reg::CreateKey(HKEY_LOCAL_MACHINE, second);
  reg::CreateKey(HKEY_LOCAL_MACHINE, key + L"\\z");
  EXPECT_EQ(Delete(key), 0);
  EXPECT_EQ(m_after, key);
  EXPECT_TRUE(reg::KeyExists(HKEY_LOCAL_MACHINE, second));
  // The loop stops at the subkey that stays: the ones after it are not tried.
  EXPECT_TRUE(reg::KeyExists(HKEY_LOCAL_MACHINE, key + L"\\z"));
  ExpectNothingHeldAndNoFaults();
}

TEST_F(RegistryKeyTreeTest, SubkeyThatFitsExactlyIsDeleted) {
  // 60 + 1 + 128 + 1 + 128 characters, then a backslash, 200 characters and the null:
  // exactly 520.
  std::wstring key = std::wstring(kKey) + L"\\" + std::wstring(128, L'k') + L"\\" + std::wstring(128, L'l');
  reg::CreateKey(HKEY_LOCAL_MACHINE, key + L"\\" + std::wstring(200, L'm'));
  EXPECT_EQ(Delete(key), 1);
  EXPECT_FALSE(reg::KeyExists(HKEY_LOCAL_MACHINE, key));
  EXPECT_EQ(m_after, key);
  ExpectNothingHeldAndNoFaults();
}

TEST_F(RegistryKeyTreeTest, PathFillingTheBufferIsNotExtended) {
  // 519 characters and the null: no room for a backslash.
  std::wstring key = std::wstring(kKey) + L"\\" + std::wstring(228, L'k') + L"\\" + std::wstring(229, L'l');
  ASSERT_EQ(key.size(), 519u);
  reg::CreateKey(HKEY_LOCAL_MACHINE, key + L"\\x");
  EXPECT_EQ(Delete(key), 0);
  EXPECT_EQ(m_after, key);
  EXPECT_TRUE(reg::KeyExists(HKEY_LOCAL_MACHINE, key + L"\\x"));
  ExpectNothingHeldAndNoFaults();
}

}  // namespace
