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

// The sizes follow from the x64 layout: DWORD 4, GUID 16, DWORD 4 and an 8-byte pointer-sized
// field make 32 for both enumeration records. The calls compare cbSize with these sizes, so a
// different packing would break every caller that passes sizeof.
TEST_F(SetupApiInterfaceTest, RecordSizesAreThoseOfX64Windows) {
  EXPECT_EQ(sizeof(SP_DEVICE_INTERFACE_DATA), 32u);
  EXPECT_EQ(sizeof(SP_DEVINFO_DATA), 32u);
  // A DWORD and one WCHAR take 6 bytes, which alignment pads to 8, while the path itself begins at
  // 4. Buffer lengths are therefore computed from the offset of DevicePath, and cbSize from
  // sizeof.
  EXPECT_EQ(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W), 8u);
  EXPECT_EQ(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath), 4u);
}

// Enumerates the present interfaces of a class the way the service's lookup does and
// returns their device paths.
std::vector<std::wstring> PresentPaths(const GUID& cls) {
  std::vector<std::wstring> paths;
  HDEVINFO set = SetupDiGetClassDevsW(&cls, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  EXPECT_NE(set, INVALID_HANDLE_VALUE);
  // The loop has no bound of its own: it ends when the enumeration call fails, and that failure
  // must be the end of the items and not another error.
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    // Overwrites the last error first, so that a value left by an earlier call cannot pass the
    // check below.
    SetLastError(0xdeadbeef);
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &cls, index, &data)) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
      break;
    }
    EXPECT_EQ(data.InterfaceClassGuid, cls);
    EXPECT_EQ(data.Flags, static_cast<DWORD>(SPINT_ACTIVE));
    DWORD required = 0;
    // First of the two calls: with no buffer it must fail, but it delivers the byte count that
    // sizes the buffer for the second.
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr));
    std::vector<BYTE> buffer(required);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    // cbSize holds the size of the fixed part, not the length of the buffer. The length goes in as
    // a separate argument.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr));
    // Copies the path into a string of its own, because the buffer behind detail goes away at the
    // end of this pass.
    paths.emplace_back(detail->DevicePath);
  }
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
  return paths;
}

TEST_F(SetupApiInterfaceTest, PresentInterfacesOfTheClassInTheOrderAdded) {
  sim::AddInterface(kClassA, L"\\\\?\\acpi#first#0#{a}");
  sim::AddInterface(kClassB, L"\\\\?\\other#0#{b}");
  // Marked as not present and added between two present ones of the same class: it must be missing
  // from the result without disturbing the order of its neighbours.
  sim::AddInterface(kClassA, L"\\\\?\\acpi#gone#0#{a}", false);
  sim::AddInterface(kClassA, L"\\\\?\\acpi#second#0#{a}");
  EXPECT_EQ(PresentPaths(kClassA),
            (std::vector<std::wstring>{L"\\\\?\\acpi#first#0#{a}", L"\\\\?\\acpi#second#0#{a}"}));
  EXPECT_EQ(PresentPaths(kClassB), std::vector<std::wstring>{L"\\\\?\\other#0#{b}"});
  // Each PresentPaths call opens one set, so the two calls above leave two records.
  ASSERT_EQ(sim::ClassDevsCalls().size(), 2u);
  EXPECT_EQ(sim::ClassDevsCalls()[0].flags, static_cast<DWORD>(DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
  ExpectNothingHeldAndNoFaults();
}

// A class whose one interface is absent still gives a valid set, as PresentPaths checks. The
// enumeration then fails at index 0 and the list stays empty.
TEST_F(SetupApiInterfaceTest, NoInterfaceEndsTheEnumerationAtOnce) {
  sim::AddInterface(kClassA, L"\\\\?\\absent", false);
  EXPECT_EQ(PresentPaths(kClassA), std::vector<std::wstring>{});
  ExpectNothingHeldAndNoFaults();
}

// Gives each test an open set and the enumerated record of its single interface, so that a test
// can go straight to the detail call. The set belongs to the fixture: a test that destroyed it
// would make TearDown's own destroy call fail.
class SetupApiDetailTest : public WinsimTest {
 protected:
  void SetUp() override {
    WinsimTest::SetUp();
    sim::AddInterface(kClassA, m_path);
    m_set = SetupDiGetClassDevsW(&kClassA, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(m_set, INVALID_HANDLE_VALUE);
    // Must be filled in before the enumeration, which rejects a record with another size.
    m_data.cbSize = sizeof m_data;
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(m_set, nullptr, &kClassA, 0, &m_data));
  }
  void TearDown() override {
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(m_set));
    // Stands between the destruction of the set and the base class's reset: earlier the set would
    // still be counted, later the reset would already have run.
    ExpectNothingHeldAndNoFaults();
    WinsimTest::TearDown();
  }
  // Bytes for the detail record with the terminating null. The path has 9 + 300 + 12 = 321
  // characters, so the result is 4 + 322 * 2 = 648.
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
  // None of the three is the expected 8: 0 is an unset field, 6 is the fixed part without its
  // padding, and Required() is the length of the whole buffer, 648 here.
  for (DWORD cbSize : {DWORD{0}, DWORD{6}, Required()}) {
    detail->cbSize = cbSize;
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(m_set, &m_data, detail, Required(), nullptr, nullptr)) << cbSize;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER)) << cbSize;
    // Byte 4 is the first byte of DevicePath, just after cbSize. The fill pattern still there
    // shows that no path was written.
    EXPECT_EQ(buffer[4], 0xcc);
  }
}

TEST_F(SetupApiDetailTest, BufferOneCharacterShortFailsAndFillsNothing) {
  std::vector<BYTE> buffer(Required(), 0xcc);
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
  DWORD required = 0;
  SetLastError(0xdeadbeef);
  // Two bytes short, 646 of 648, leaves room for the whole path but not for its null. That must
  // fail like any other short buffer and still report the full size.
  EXPECT_FALSE(
      SetupDiGetDeviceInterfaceDetailW(m_set, &m_data, detail, Required() - sizeof(WCHAR), &required, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(required, Required());
  EXPECT_EQ(buffer[4], 0xcc);

  SetLastError(0xdeadbeef);
  // The same buffer serves again, because cbSize was set before the failed call and that call left
  // the record usable.
  ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailW(m_set, &m_data, detail, Required(), nullptr, nullptr));
  // Success also writes the last error: it replaces the marker with NO_ERROR instead of leaving it
  // alone.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(std::wstring(detail->DevicePath), m_path);
}

TEST_F(SetupApiInterfaceTest, EnumerationRecordNeedsItsOwnSize) {
  sim::AddInterface(kClassA, L"p");
  HDEVINFO set = SetupDiGetClassDevsW(&kClassA, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  SP_DEVICE_INTERFACE_DATA data{};
  // 32 - 8 = 24 bytes, the record without its last pointer-sized field. An interface does exist at
  // index 0, so the failure can come only from the size.
  data.cbSize = sizeof data - 8;
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &kClassA, 0, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
  SetupDiDestroyDeviceInfoList(set);
  ExpectNothingHeldAndNoFaults();
}

TEST_F(SetupApiInterfaceTest, DestroyingTwiceIsAFault) {
  HDEVINFO set = SetupDiGetClassDevsW(&kClassA, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  // No interface was added, yet the empty set counts as a held resource and has to be destroyed.
  EXPECT_EQ(winsim::LiveCount(winsim::resource::kDeviceInfoSet), 1);
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // The second call not only fails but is recorded as misuse, with this exact text. That is why
  // this test does not end with the check for no faults.
  EXPECT_EQ(winsim::Faults(),
            std::vector<std::string>{"SetupDiDestroyDeviceInfoList on a destroyed device information set"});
}

TEST_F(SetupApiInterfaceTest, PlannedFailureOfTheSetGivesInvalidHandleValue) {
  // The error planned here becomes the last error of the next call of that name. The failed call
  // must not count a set either, which the final check proves.
  winsim::FailCall("SetupDiGetClassDevsW", ERROR_NOT_ENOUGH_MEMORY);
  SetLastError(0xdeadbeef);
  EXPECT_EQ(SetupDiGetClassDevsW(&kClassA, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  ExpectNothingHeldAndNoFaults();
}

// A device set of all present devices, with helpers that read what the products read.
class SetupApiDeviceTest : public WinsimTest {
 protected:
  // A null class together with DIGCF_ALLCLASSES takes in the devices of every class. The caller
  // owns the set and must destroy it.
  HDEVINFO OpenAllPresent() {
    HDEVINFO set =
        SetupDiGetClassDevsExW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT, nullptr, nullptr, nullptr);
    EXPECT_NE(set, INVALID_HANDLE_VALUE);
    return set;
  }
  // Reads one element by its index. EXPECT is used because GoogleTest's ASSERT macros need a
  // function that returns void, so after a failure the caller still gets a record, zeroed but for
  // cbSize.
  static SP_DEVINFO_DATA Element(HDEVINFO set, DWORD index) {
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    EXPECT_TRUE(SetupDiEnumDeviceInfo(set, index, &data));
    return data;
  }
};

TEST_F(SetupApiDeviceTest, AllPresentDevicesInTheOrderAddedAndNoOther) {
  sim::Device first(L"ACPI\\A\\0", kClassA);
  sim::Device absent(L"ACPI\\B\\0", kClassA);
  absent.present = false;
  sim::Device second(L"PCI\\C\\0", kClassB);
  // The returned device instance is kept so that the elements of the set can be matched to the
  // devices added.
  DWORD firstDevInst = sim::AddDevice(first);
  sim::AddDevice(absent);
  DWORD secondDevInst = sim::AddDevice(second);

  HDEVINFO set = OpenAllPresent();
  SP_DEVINFO_LIST_DETAIL_DATA_W detail;
  // Filled with a pattern so that the zero GUID, the null handle and the empty name checked below
  // must have been written by the call.
  std::memset(&detail, 0xcc, sizeof detail);
  detail.cbSize = sizeof detail;
  ASSERT_TRUE(SetupDiGetDeviceInfoListDetailW(set, &detail));
  EXPECT_EQ(detail.ClassGuid, GUID{});
  EXPECT_EQ(detail.RemoteMachineHandle, nullptr);
  EXPECT_EQ(detail.RemoteMachineName[0], L'\0');

  EXPECT_EQ(Element(set, 0).DevInst, firstDevInst);
  EXPECT_EQ(Element(set, 0).ClassGuid, kClassA);
  EXPECT_EQ(Element(set, 1).DevInst, secondDevInst);
  SP_DEVINFO_DATA data{};
  data.cbSize = sizeof data;
  SetLastError(0xdeadbeef);
  // Three devices were added, but the absent one takes no index: the present ones have 0 and 1,
  // and 2 is already past the end.
  EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 2, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
  ExpectNothingHeldAndNoFaults();
}

TEST_F(SetupApiDeviceTest, PropertyBytesComeOutAsStoredWithTheRequiredSize) {
  sim::Device device(L"ACPI\\A\\0");
  device.hardwareIds = sim::Property{REG_MULTI_SZ, {'A', 0, 'B'}};  // odd-sized, unterminated
  sim::AddDevice(device);
  HDEVINFO set = OpenAllPresent();
  SP_DEVINFO_DATA element = Element(set, 0);

  DWORD type = 0xdeadbeef;
  DWORD required = 0xdeadbeef;
  BYTE buffer[8];
  std::memset(buffer, 0xcc, sizeof buffer);
  SetLastError(0xdeadbeef);
  // Two bytes of room for a property of three: the call fails and leaves the buffer alone, but
  // still delivers the type and the required size.
  EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(set, &element, SPDRP_HARDWAREID, &type, buffer, 2, &required));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
  EXPECT_EQ(required, 3u);
  EXPECT_EQ(buffer[0], 0xcc);

  ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyW(set, &element, SPDRP_HARDWAREID, &type, buffer, 3, &required));
  // Looks at four bytes although three were read. The fourth keeps its pattern, so no terminator
  // is added to the unterminated data.
  EXPECT_EQ(std::vector<BYTE>(buffer, buffer + 4), (std::vector<BYTE>{'A', 0, 'B', 0xcc}));

  SetLastError(0xdeadbeef);
  // This property was never given to the device. A missing property is an error of its own, unlike
  // one whose buffer is too small.
  EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(set, &element, SPDRP_COMPATIBLEIDS, &type, buffer, 8, &required));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  SetupDiDestroyDeviceInfoList(set);
  ExpectNothingHeldAndNoFaults();
}

TEST_F(SetupApiDeviceTest, InstallParametersBelongToTheElementAndWritesAreRecorded) {
  sim::Device device(L"ACPI\\A\\0");
  device.installFlags = 0x10;
  device.installFlagsEx = 0x1;
  sim::AddDevice(device);
  HDEVINFO set = OpenAllPresent();
  SP_DEVINFO_DATA element = Element(set, 0);
  SP_DEVINSTALL_PARAMS_W params;
  // The pattern makes sure that the flags and the empty driver path come from the call and not
  // from a cleared record.
  std::memset(&params, 0xcc, sizeof params);
  params.cbSize = sizeof params;
  ASSERT_TRUE(SetupDiGetDeviceInstallParamsW(set, &element, &params));
  EXPECT_EQ(params.Flags, 0x10u);
  EXPECT_EQ(params.FlagsEx, 0x1u);
  EXPECT_EQ(params.DriverPath[0], L'\0');
  params.FlagsEx |= DI_FLAGSEX_ALLOWEXCLUDEDDRVS;
  ASSERT_TRUE(SetupDiSetDeviceInstallParamsW(set, &element, &params));
  // Reads the parameters back from the element after the write: 0x1 | 0x800 gives 0x801, so the
  // flag that was already there survives.
  ASSERT_TRUE(SetupDiGetDeviceInstallParamsW(set, &element, &params));
  EXPECT_EQ(params.FlagsEx, 0x801u);
  ASSERT_EQ(sim::InstallParamsWrites().size(), 1u);
  EXPECT_EQ(sim::InstallParamsWrites()[0].instanceId, L"ACPI\\A\\0");
  EXPECT_EQ(sim::InstallParamsWrites()[0].flags, 0x10u);
  EXPECT_EQ(sim::InstallParamsWrites()[0].flagsEx, 0x801u);

  // Four bytes less than the record's size must be refused, even though the element is valid and
  // the same record was accepted before.
  params.cbSize = sizeof params - 4;
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(SetupDiSetDeviceInstallParamsW(set, &element, &params));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
  SetupDiDestroyDeviceInfoList(set);
  ExpectNothingHeldAndNoFaults();
}

// Opens a set with one device that has four drivers, but builds no driver list: each test does
// that itself if it needs one. There is no TearDown here, so each test also destroys the set, and
// the list where one was built.
class SetupApiDriverTest : public SetupApiDeviceTest {
 protected:
  void SetUp() override {
    SetupApiDeviceTest::SetUp();
    sim::Device device(L"ACPI\\A\\0");
    // One driver for each outcome: a detail record that fits, a driver excluded from normal lists,
    // hardware IDs too long for the fixed record, and a detail call that fails with an error of
    // its own.
    device.drivers = {
        sim::Driver(L"C:\\Windows\\INF\\oem1.inf", L"fits"),
        sim::Driver(L"C:\\Windows\\INF\\oem2.inf", L"excluded", {}, true),
        sim::Driver(L"C:\\Windows\\INF\\oem3.inf", L"long IDs", {L"ACPI\\ULVOABC6", L"ACPI\\OTHER"}),
        sim::Driver(L"C:\\Windows\\INF\\oem4.inf", L"broken", {}, false, ERROR_FILE_NOT_FOUND),
    };
    sim::AddDevice(device);
    m_set = OpenAllPresent();
    m_element = Element(m_set, 0);
  }

  // The INF names of the list, read as the uninstaller reads them: a detail record of
  // its declared size; an empty name where the detail call failed otherwise.
  std::vector<std::wstring> ListedInfs(std::vector<DWORD>* errors) {
    std::vector<std::wstring> infs;
    SP_DRVINFO_DATA_V2_W driver{};
    driver.cbSize = sizeof driver;
    for (DWORD i = 0; SetupDiEnumDriverInfoW(m_set, &m_element, SPDIT_COMPATDRIVER, i, &driver); ++i) {
      SP_DRVINFO_DETAIL_DATA_W detail;
      // Cleared on every pass, so that a call that writes nothing leaves an empty name and not the
      // name of the driver before.
      std::memset(&detail, 0, sizeof detail);
      detail.cbSize = sizeof detail;
      SetLastError(0xdeadbeef);
      BOOL ok = SetupDiGetDriverInfoDetailW(m_set, &m_element, &driver, &detail, sizeof detail, nullptr);
      errors->push_back(ok ? 0 : GetLastError());
      // Added even when the call failed: with ERROR_INSUFFICIENT_BUFFER the INF name is already
      // filled in, and only the IDs lack room. Names and errors thus keep the same positions.
      infs.emplace_back(detail.InfFileName);
    }
    // Nothing runs between the failing enumeration call and this line, so the error is the one
    // that ended the loop.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    return infs;
  }

  HDEVINFO m_set = INVALID_HANDLE_VALUE;
  SP_DEVINFO_DATA m_element{};
};

TEST_F(SetupApiDriverTest, ExcludedDriversAreListedOnlyWithTheFlag) {
  for (bool allowExcluded : {false, true}) {
    // GoogleTest has already run SetUp once before the body. Each pass resets and runs it again,
    // so that the flag set in one pass cannot reach another and the counts start from nothing.
    winsim::Reset();
    SetUp();
    if (allowExcluded) {
      SP_DEVINSTALL_PARAMS_W params{};
      params.cbSize = sizeof params;
      ASSERT_TRUE(SetupDiGetDeviceInstallParamsW(m_set, &m_element, &params));
      // Read, change and write back, so that the element's other parameters stay as they were.
      // This happens before the list is built.
      params.FlagsEx |= DI_FLAGSEX_ALLOWEXCLUDEDDRVS;
      ASSERT_TRUE(SetupDiSetDeviceInstallParamsW(m_set, &m_element, &params));
    }
    ASSERT_TRUE(SetupDiBuildDriverInfoList(m_set, &m_element, SPDIT_COMPATDRIVER));
    EXPECT_EQ(winsim::LiveCount(winsim::resource::kDriverList), 1);
    std::vector<DWORD> errors;
    std::vector<std::wstring> infs = ListedInfs(&errors);
    if (allowExcluded) {
      EXPECT_EQ(infs, (std::vector<std::wstring>{L"C:\\Windows\\INF\\oem1.inf", L"C:\\Windows\\INF\\oem2.inf",
                                                 L"C:\\Windows\\INF\\oem3.inf", L""}));
      // The excluded driver appears in its added position, second of four. The entries with errors
      // are listed in both cases, so a failing detail call does not end the enumeration.
      EXPECT_EQ(errors, (std::vector<DWORD>{0, 0, ERROR_INSUFFICIENT_BUFFER, ERROR_FILE_NOT_FOUND}));
    } else {
      EXPECT_EQ(infs, (std::vector<std::wstring>{L"C:\\Windows\\INF\\oem1.inf", L"C:\\Windows\\INF\\oem3.inf", L""}));
      EXPECT_EQ(errors, (std::vector<DWORD>{0, ERROR_INSUFFICIENT_BUFFER, ERROR_FILE_NOT_FOUND}));
    }
    // The list goes before the set, because destroying the set does not release it.
    EXPECT_TRUE(SetupDiDestroyDriverInfoList(m_set, &m_element, SPDIT_COMPATDRIVER));
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(m_set));
    ExpectNothingHeldAndNoFaults();
  }
}

TEST_F(SetupApiDriverTest, DetailWithRoomForTheHardwareIdsSucceedsAndGivesThem) {
  ASSERT_TRUE(SetupDiBuildDriverInfoList(m_set, &m_element, SPDIT_COMPATDRIVER));
  SP_DRVINFO_DATA_V2_W driver{};
  driver.cbSize = sizeof driver;
  // Index 1 is oem3.inf: oem2.inf is excluded and takes no place in a list built without the flag.
  ASSERT_TRUE(SetupDiEnumDriverInfoW(m_set, &m_element, SPDIT_COMPATDRIVER, 1, &driver));
  DWORD required = 0;
  SP_DRVINFO_DETAIL_DATA_W small{};
  small.cbSize = sizeof small;
  EXPECT_FALSE(SetupDiGetDriverInfoDetailW(m_set, &m_element, &driver, &small, sizeof small, &required));
  // sizeof of a literal includes its null, so the IDs take 14 and 11 characters. One more null
  // ends the list, which makes 26.
  size_t idsChars = sizeof(L"ACPI\\ULVOABC6") / sizeof(WCHAR) + sizeof(L"ACPI\\OTHER") / sizeof(WCHAR) + 1;
  EXPECT_EQ(required, offsetof(SP_DRVINFO_DETAIL_DATA_W, HardwareID) + idsChars * sizeof(WCHAR));
  std::vector<BYTE> buffer(required);
  auto* detail = reinterpret_cast<SP_DRVINFO_DETAIL_DATA_W*>(buffer.data());
  detail->cbSize = sizeof(SP_DRVINFO_DETAIL_DATA_W);
  ASSERT_TRUE(SetupDiGetDriverInfoDetailW(m_set, &m_element, &driver, detail, required, nullptr));
  // Both strings are built with an explicit length, since the nulls between the IDs would
  // otherwise end the comparison after the first one.
  EXPECT_EQ(std::wstring(detail->HardwareID, idsChars), std::wstring(L"ACPI\\ULVOABC6\0ACPI\\OTHER\0", idsChars));
  // Counted in characters, not bytes: the first ID with its null takes 14, so the compatible IDs
  // start there. Their length is 11 for the second ID and 1 for the null that ends the list.
  EXPECT_EQ(detail->CompatIDsOffset, 14u);
  EXPECT_EQ(detail->CompatIDsLength, 12u);
  SetupDiDestroyDriverInfoList(m_set, &m_element, SPDIT_COMPATDRIVER);
  SetupDiDestroyDeviceInfoList(m_set);
  ExpectNothingHeldAndNoFaults();
}

TEST_F(SetupApiDriverTest, ListLeftBuiltWhenTheSetGoesStaysCounted) {
  ASSERT_TRUE(SetupDiBuildDriverInfoList(m_set, &m_element, SPDIT_COMPATDRIVER));
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(m_set));
  // Destroying the set succeeds, but the list is still reported as held, so code that forgets to
  // destroy it is noticed. The reset in TearDown clears it away.
  EXPECT_EQ(winsim::LiveResources(), std::vector<std::string>{"driver-list=1"});
}

TEST_F(SetupApiDriverTest, EnumeratingWithoutABuiltListEndsAtOnce) {
  SP_DRVINFO_DATA_V2_W driver{};
  driver.cbSize = sizeof driver;
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(SetupDiEnumDriverInfoW(m_set, &m_element, SPDIT_COMPATDRIVER, 0, &driver));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
  // Destroying a list that was never built succeeds and is not a fault, so a caller's cleanup need
  // not know whether the build happened.
  EXPECT_TRUE(SetupDiDestroyDriverInfoList(m_set, &m_element, SPDIT_COMPATDRIVER));
  SetupDiDestroyDeviceInfoList(m_set);
  ExpectNothingHeldAndNoFaults();
}

}  // namespace
