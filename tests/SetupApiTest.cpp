// The simulated SetupAPI behaves as the products rely on: interface lookup by class with
// Windows' two-call detail protocol, device sets of present devices, raw properties with
// the required size, install parameters and driver lists, every set and list counted.
#include <windows.h>
#include <setupapi.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "WinsimFixture.h"
#include "winsim/control_setupapi.h"

namespace {

namespace sim = winsim::setupapi;

const GUID kClassA = {0x248801f3, 0x19f5, 0x472c, {0xa8, 0xae, 0x36, 0x08, 0x5d, 0xb2, 0xc0, 0xa5}};
const GUID kClassB = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

using SetupApiInterfaceTest = WinsimTest;

// The x64 figures come from alignment: 4 bytes of cbSize, 16 of GUID, 4 of flags and an 8-byte
// pointer-sized field make 32. The detail record holds 4 + 2 bytes, padded to 8, while its path
// still starts at offset 4, so the size and the path's offset must not be used for each other.
TEST_F(SetupApiInterfaceTest, RecordSizesAreThoseOfX64Windows) {
  EXPECT_EQ(sizeof(SP_DEVICE_INTERFACE_DATA), 32u);
  EXPECT_EQ(sizeof(SP_DEVINFO_DATA), 32u);
  EXPECT_EQ(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W), 8u);
  EXPECT_EQ(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath), 4u);
}

// Enumerates the present interfaces of a class the way the service's lookup does and
// returns their device paths.
std::vector<std::wstring> PresentPaths(const GUID& cls) {
  std::vector<std::wstring> paths;
  HDEVINFO set = SetupDiGetClassDevsW(&cls, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  EXPECT_NE(set, INVALID_HANDLE_VALUE);
  // The loop has no bound of its own: it ends when the enumeration fails, and that failure must be
  // the end-of-list code rather than some other error.
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    // A marker value, so that the code checked after the call must have been set by the call
    // itself and is not left over from an earlier one.
    SetLastError(0xdeadbeef);
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &cls, index, &data)) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
      break;
    }
    EXPECT_EQ(data.InterfaceClassGuid, cls);
    EXPECT_EQ(data.Flags, static_cast<DWORD>(SPINT_ACTIVE));
    DWORD required = 0;
    // With no buffer the call reports failure even though it delivers the size, so the useful
    // result here is the size and not the return value.
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr));
    std::vector<BYTE> buffer(required);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    // cbSize takes the size of the fixed record, 8, and not the size of the allocated buffer; the
    // buffer's size travels separately as an argument.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr));
    // Copies the text up to its terminating null, so the path outlives both the buffer and the
    // set.
    paths.emplace_back(detail->DevicePath);
  }
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
  return paths;
}

TEST_F(SetupApiInterfaceTest, PresentInterfacesOfTheClassInTheOrderAdded) {
  sim::AddInterface(kClassA, L"\\\\?\\acpi#first#0#{a}");
  sim::AddInterface(kClassB, L"\\\\?\\other#0#{b}");
  // The final false makes this interface absent. It sits between two present ones of the same
  // class, so the expected list also shows that skipping it neither ends the enumeration nor
  // leaves a gap.
  sim::AddInterface(kClassA, L"\\\\?\\acpi#gone#0#{a}", false);
  sim::AddInterface(kClassA, L"\\\\?\\acpi#second#0#{a}");
  EXPECT_EQ(PresentPaths(kClassA),
            (std::vector<std::wstring>{L"\\\\?\\acpi#first#0#{a}", L"\\\\?\\acpi#second#0#{a}"}));
  EXPECT_EQ(PresentPaths(kClassB), std::vector<std::wstring>{L"\\\\?\\other#0#{b}"});
  // One set per PresentPaths call above, so two in total.
  ASSERT_EQ(sim::ClassDevsCalls().size(), 2u);
  EXPECT_EQ(sim::ClassDevsCalls()[0].flags, static_cast<DWORD>(DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
  ExpectNothingHeldAndNoFaults();
}

TEST_F(SetupApiInterfaceTest, NoInterfaceEndsTheEnumerationAtOnce) {
  sim::AddInterface(kClassA, L"\\\\?\\absent", false);
  // The set itself is still valid when nothing matches; index 0 already gives the end-of-list
  // code.
  EXPECT_EQ(PresentPaths(kClassA), std::vector<std::wstring>{});
  ExpectNothingHeldAndNoFaults();
}

// Keeps one open set and the record of its only interface ready for the detail tests. TearDown
// destroys the set before checking that nothing is held, since an open set would still be counted.
class SetupApiDetailTest : public WinsimTest {
 protected:
  void SetUp() override {
    WinsimTest::SetUp();
    sim::AddInterface(kClassA, m_path);
    m_set = SetupDiGetClassDevsW(&kClassA, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(m_set, INVALID_HANDLE_VALUE);
    // Must be filled in before the enumeration, which rejects a record whose cbSize is wrong.
    m_data.cbSize = sizeof m_data;
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(m_set, nullptr, &kClassA, 0, &m_data));
  }
  void TearDown() override {
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(m_set));
    ExpectNothingHeldAndNoFaults();
    WinsimTest::TearDown();
  }
  // Bytes needed for the detail: the path's offset plus its characters and the terminating null.
  // The default path has 9 + 300 + 12 = 321 characters, which gives 4 + 322 * 2 = 648.
  DWORD Required() const {
    return static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) +
                              (m_path.size() + 1) * sizeof(WCHAR));
  }

  // Longer than MAX_PATH: the path can be of any length.
  std::wstring m_path = L"\\\\?\\root#" + std::wstring(300, L'x') + L"#0000#{guid}";
  HDEVINFO m_set = INVALID_HANDLE_VALUE;
  SP_DEVICE_INTERFACE_DATA m_data{};
};

TEST_F(SetupApiDetailTest, SizeQueryGivesOffsetOfThePathPlusItsCharacters) {
  DWORD required = 0xdeadbeef;
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(m_set, &m_data, nullptr, 0, &required, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(required, Required());
}

TEST_F(SetupApiDetailTest, DetailNeedsTheFixedPartsSizeInCbSize) {
  std::vector<BYTE> buffer(Required(), 0xcc);
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
  // An unset size, the sum of the members without padding (4 + 2), and the whole buffer's size are
  // each refused, although the buffer itself is large enough.
  for (DWORD cbSize : {DWORD{0}, DWORD{6}, Required()}) {
    detail->cbSize = cbSize;
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(m_set, &m_data, detail, Required(), nullptr, nullptr)) << cbSize;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER)) << cbSize;
    // Byte 4 is the first byte of DevicePath; the fill value still there shows that the refused
    // call wrote no path.
    EXPECT_EQ(buffer[4], 0xcc);
  }
}

TEST_F(SetupApiDetailTest, BufferOneCharacterShortFailsAndFillsNothing) {
  std::vector<BYTE> buffer(Required(), 0xcc);
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
  DWORD required = 0;
  SetLastError(0xdeadbeef);
  // Two bytes less than needed, 646 instead of 648, leaves no room for the terminating null. The
  // full size is still reported, so a caller can allocate again and retry.
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(m_set, &m_data, detail, Required() - sizeof(WCHAR), &required,
                                                nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(required, Required());
  EXPECT_EQ(buffer[4], 0xcc);

  SetLastError(0xdeadbeef);
  // The same buffer and cbSize now succeed, so the stated length alone caused the failure.
  ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailW(m_set, &m_data, detail, Required(), nullptr, nullptr));
  // Success also overwrites the marker in the last error.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(std::wstring(detail->DevicePath), m_path);
}

TEST_F(SetupApiInterfaceTest, EnumerationRecordNeedsItsOwnSize) {
  sim::AddInterface(kClassA, L"p");
  HDEVINFO set = SetupDiGetClassDevsW(&kClassA, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  SP_DEVICE_INTERFACE_DATA data{};
  // 24 instead of 32. The interface exists at index 0, so the failure can only come from the size.
  data.cbSize = sizeof data - 8;
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &kClassA, 0, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
  SetupDiDestroyDeviceInfoList(set);
  ExpectNothingHeldAndNoFaults();
}

// Ends without the usual check for no faults, because the second destruction is meant to record
// one.
TEST_F(SetupApiInterfaceTest, DestroyingTwiceIsAFault) {
  HDEVINFO set = SetupDiGetClassDevsW(&kClassA, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  // The set counts as held even though no interface was added to the class.
  EXPECT_EQ(winsim::LiveCount(winsim::resource::kDeviceInfoSet), 1);
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(winsim::Faults(),
            std::vector<std::string>{"SetupDiDestroyDeviceInfoList on a destroyed device information set"});
}

TEST_F(SetupApiInterfaceTest, PlannedFailureOfTheSetGivesInvalidHandleValue) {
  // A failed creation gives INVALID_HANDLE_VALUE and not null, so a null test would miss it. No
  // set is counted, hence there is nothing to destroy.
  winsim::FailCall("SetupDiGetClassDevsW", ERROR_NOT_ENOUGH_MEMORY);
  SetLastError(0xdeadbeef);
  EXPECT_EQ(SetupDiGetClassDevsW(&kClassA, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  ExpectNothingHeldAndNoFaults();
}

}  // namespace
