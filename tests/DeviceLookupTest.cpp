// Device lookup: which devices carry the hardware ID (whole-string, ASCII case folded,
// compatible IDs only when no hardware ID matches, present devices only), and how ID
// lists are read from property bytes of any size and termination.
#include <windows.h>
#include <setupapi.h>

#include <cstring>
#include <stdexcept>

#include "DeviceIdList.h"
#include "DeviceLookup.h"
#include "FailingAllocation.h"
#include "WinsimFixture.h"
#include "winsim/control_setupapi.h"

namespace {

namespace sim = winsim::setupapi;

const wchar_t kId[] = L"ACPI\\ULVOABC6";

sim::Property Bytes(DWORD type, const std::vector<BYTE>& bytes) { return sim::Property{type, bytes}; }

// The bytes of the characters as WCHARs, with no terminating null.
std::vector<BYTE> Chars(const std::wstring& text) {
  std::vector<BYTE> bytes(text.size() * sizeof(WCHAR));
  std::memcpy(bytes.data(), text.data(), bytes.size());
  return bytes;
}

class DeviceLookupTest : public WinsimTest {
 protected:
  // Adds a present device with these hardware and compatible IDs (none: no property).
  static void AddDevice(const std::wstring& instance, std::optional<std::vector<std::wstring>> hardwareIds,
                        std::optional<std::vector<std::wstring>> compatibleIds = std::nullopt, bool present = true) {
    sim::Device device(instance);
    if (hardwareIds) device.hardwareIds = sim::MultiSz(*hardwareIds);
    if (compatibleIds) device.compatibleIds = sim::MultiSz(*compatibleIds);
    device.present = present;
    sim::AddDevice(device);
  }

  // The DevInst of every device the lookup hands to its handler, in order.
  static std::vector<DWORD> Found(LPCWSTR id = kId) {
    std::vector<DWORD> found;
    ForEachMatchingDevice(id, [&](HDEVINFO set, PSP_DEVINFO_DATA data) {
      EXPECT_NE(set, INVALID_HANDLE_VALUE);
      EXPECT_EQ(data->cbSize, sizeof(SP_DEVINFO_DATA));
      found.push_back(data->DevInst);
    });
    return found;
  }

  // The list ReadDeviceIdList gives for the first device's property; "none" for none.
  static std::vector<std::wstring> ReadList(DWORD property) {
    HDEVINFO set = SetupDiGetClassDevsExW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT, nullptr,
                                          nullptr, nullptr);
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    EXPECT_TRUE(SetupDiEnumDeviceInfo(set, 0, &data));
    DeviceIdList list(ReadDeviceIdList(set, &data, property));
    SetupDiDestroyDeviceInfoList(set);
    if (!list) return {L"none"};
    std::vector<std::wstring> ids;
    for (LPWSTR* p = list.get(); *p != nullptr; ++p) ids.emplace_back(*p);
    return ids;
  }
};

TEST_F(DeviceLookupTest, WholeIdsMatchWithAsciiCaseFolded) {
  struct Case {
    const wchar_t* id;
    bool selected;
  } cases[] = {
      {L"ACPI\\ULVOABC6", true},  {L"acpi\\ulvoabc6", true}, {L"AcPi\\UlVoAbC6", true},
      {L"ACPI\\ULVOABC66", false}, {L"ACPI\\ULVOABC", false}, {L"ACPI/ULVOABC6", false},
      {L"ACPI\\ULVOABC6 ", false}, {L"", false},
      // Only A-Z and a-z fold: a dotless i or a fullwidth letter is another character.
      {L"ACP\u0131\\ULVOABC6", false}, {L"ACPI\\ULVOABC\uff16", false},
  };
  for (const Case& c : cases) {
    winsim::Reset();
    AddDevice(L"ACPI\\X\\0", std::vector<std::wstring>{L"ACPI\\OTHER", c.id});
    EXPECT_EQ(Found().size(), c.selected ? 1u : 0u) << testing::PrintToString(std::wstring(c.id));
    ExpectNothingHeldAndNoFaults();
  }
}

TEST_F(DeviceLookupTest, CompatibleIdsCountAndMissingPropertiesAreEmptyLists) {
  // DevInst values count the devices from 1 in the order added.
  AddDevice(L"ACPI\\A\\0", std::vector<std::wstring>{L"ACPI\\OTHER"}, std::vector<std::wstring>{L"*PNP0C14", kId});
  AddDevice(L"ACPI\\B\\0", std::vector<std::wstring>{kId});  // no compatible-ID property
  AddDevice(L"ACPI\\C\\0", std::nullopt, std::nullopt);      // neither property
  AddDevice(L"ACPI\\D\\0", std::nullopt, std::vector<std::wstring>{L"acpi\\ulvoabc6"});
  AddDevice(L"ACPI\\E\\0", std::vector<std::wstring>{L"ACPI\\OTHER"}, std::vector<std::wstring>{L"ACPI\\ULVOABC"});
  EXPECT_EQ(Found(), (std::vector<DWORD>{1, 2, 4}));
  ExpectNothingHeldAndNoFaults();
}

TEST_F(DeviceLookupTest, EveryPresentCarrierInOrderAndNoAbsentOne) {
  AddDevice(L"ACPI\\ULVOABC6\\0", std::vector<std::wstring>{kId});
  AddDevice(L"ACPI\\ULVOABC6\\1", std::vector<std::wstring>{kId}, std::nullopt, false);
  AddDevice(L"PCI\\OTHER\\0", std::vector<std::wstring>{L"PCI\\OTHER"});
  AddDevice(L"ACPI\\ULVOABC6\\2", std::vector<std::wstring>{kId});
  EXPECT_EQ(Found(), (std::vector<DWORD>{1, 4}));
  ASSERT_EQ(sim::ClassDevsCalls().size(), 1u);
  EXPECT_EQ(sim::ClassDevsCalls()[0].classGuid, std::nullopt);
  EXPECT_EQ(sim::ClassDevsCalls()[0].flags, static_cast<DWORD>(DIGCF_ALLCLASSES | DIGCF_PRESENT));
  ExpectNothingHeldAndNoFaults();
}

TEST_F(DeviceLookupTest, NoCarrierMeansNoHandlerCall) {
  AddDevice(L"PCI\\OTHER\\0", std::vector<std::wstring>{L"PCI\\OTHER"});
  EXPECT_EQ(Found(), std::vector<DWORD>{});
  ExpectNothingHeldAndNoFaults();
}

TEST_F(DeviceLookupTest, FailuresOfTheSetEndTheLookupWithNothingHeld) {
  for (const char* api : {"SetupDiGetClassDevsExW", "SetupDiGetDeviceInfoListDetailW", "SetupDiEnumDeviceInfo"}) {
    winsim::Reset();
    AddDevice(L"ACPI\\ULVOABC6\\0", std::vector<std::wstring>{kId});
    winsim::FailCall(api, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(Found(), std::vector<DWORD>{}) << api;
    EXPECT_EQ(winsim::CallCount("SetupDiDestroyDeviceInfoList"), std::string(api) == "SetupDiGetClassDevsExW" ? 0u : 1u)
        << api;
    ExpectNothingHeldAndNoFaults();
  }
}

TEST_F(DeviceLookupTest, HandlerExceptionPassesThroughWithEverythingReleased) {
  AddDevice(L"ACPI\\ULVOABC6\\0", std::vector<std::wstring>{kId});
  AddDevice(L"ACPI\\ULVOABC6\\1", std::vector<std::wstring>{kId});
  int calls = 0;
  EXPECT_THROW(ForEachMatchingDevice(kId,
                                     [&](HDEVINFO, PSP_DEVINFO_DATA) {
                                       ++calls;
                                       throw std::runtime_error("handler");
                                     }),
               std::runtime_error);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(winsim::CallCount("SetupDiDestroyDeviceInfoList"), 1u);
  ExpectNothingHeldAndNoFaults();
}

TEST_F(DeviceLookupTest, AllocationFailurePassesThroughWithEverythingReleased) {
  AddDevice(L"ACPI\\ULVOABC6\\0", std::vector<std::wstring>{kId});
  int calls = 0;
  // The first property buffer: 8192 bytes and two WCHARs.
  FailNextArrayAllocation(8192 + 2 * sizeof(WCHAR));
  EXPECT_THROW(ForEachMatchingDevice(kId, [&](HDEVINFO, PSP_DEVINFO_DATA) { ++calls; }), std::bad_alloc);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(winsim::CallCount("SetupDiGetDeviceRegistryPropertyW"), 0u);
  EXPECT_EQ(winsim::CallCount("SetupDiDestroyDeviceInfoList"), 1u);
  ExpectNothingHeldAndNoFaults();
}

TEST_F(DeviceLookupTest, LongPropertyIsReadInFullAfterOneRetry) {
  // 300 IDs of 31 characters: far over 8192 bytes; the carrier is the last one.
  std::vector<std::wstring> ids;
  for (int i = 0; i < 300; ++i) ids.push_back(L"ACPI\\FILLER" + std::wstring(20 - std::to_wstring(i).size(), L'0') +
                                              std::to_wstring(i));
  ids.push_back(kId);
  AddDevice(L"ACPI\\ULVOABC6\\0", ids, std::vector<std::wstring>{});
  ASSERT_GT(sim::MultiSz(ids).bytes.size(), 8192u);
  EXPECT_EQ(ReadList(SPDRP_HARDWAREID), ids);
  EXPECT_EQ(winsim::CallCount("SetupDiGetDeviceRegistryPropertyW"), 2u);
  EXPECT_EQ(Found(), std::vector<DWORD>{1});
  // Two reads for the hardware IDs, one for the compatible IDs.
  EXPECT_EQ(winsim::CallCount("SetupDiGetDeviceRegistryPropertyW"), 5u);
  ExpectNothingHeldAndNoFaults();
}

TEST_F(DeviceLookupTest, ListsComeFromTheBytesReceivedAndNoFurther) {
  std::vector<BYTE> oddSized = Chars(L"AB");
  oddSized.push_back('C');  // part of a WCHAR: cut
  std::vector<BYTE> longUnterminated = Chars(std::wstring(3000, L'x'));  // over 8192 bytes, no null
  struct Case {
    const char* what;
    sim::Property value;
    std::vector<std::wstring> list;
  } cases[] = {
      {"terminated", sim::MultiSz({L"A", L"BC"}), {L"A", L"BC"}},
      {"unterminated", Bytes(REG_MULTI_SZ, Chars(std::wstring(L"A\0BC", 4))), {L"A", L"BC"}},
      {"odd-sized", Bytes(REG_MULTI_SZ, oddSized), {L"AB"}},
      {"one byte", Bytes(REG_MULTI_SZ, {'A'}), {}},
      {"empty", Bytes(REG_MULTI_SZ, {}), {}},
      {"only nulls", Bytes(REG_MULTI_SZ, Chars(std::wstring(2, L'\0'))), {}},
      {"empty string first", Bytes(REG_MULTI_SZ, Chars(std::wstring(L"\0A", 2))), {}},
      {"long unterminated", Bytes(REG_MULTI_SZ, longUnterminated), {std::wstring(3000, L'x')}},
      // The type is looked at only when the first read fails.
      {"short REG_SZ", Bytes(REG_SZ, Chars(L"ID")), {L"ID"}},
      {"long REG_BINARY", Bytes(REG_BINARY, longUnterminated), {L"none"}},
  };
  for (const Case& c : cases) {
    winsim::Reset();
    sim::Device device(L"ACPI\\X\\0");
    device.hardwareIds = c.value;
    sim::AddDevice(device);
    EXPECT_EQ(ReadList(SPDRP_HARDWAREID), c.list) << c.what;
    EXPECT_EQ(ReadList(SPDRP_COMPATIBLEIDS), std::vector<std::wstring>{L"none"}) << c.what;
    ExpectNothingHeldAndNoFaults();
  }
}

TEST_F(DeviceLookupTest, ReadFailuresOtherThanTooSmallGiveNone) {
  AddDevice(L"ACPI\\X\\0", std::vector<std::wstring>{kId});
  winsim::FailCall("SetupDiGetDeviceRegistryPropertyW", ERROR_NO_SUCH_DEVINST);
  EXPECT_EQ(ReadList(SPDRP_HARDWAREID), std::vector<std::wstring>{L"none"});
  EXPECT_EQ(ReadList(SPDRP_HARDWAREID), std::vector<std::wstring>{kId});
  ExpectNothingHeldAndNoFaults();
}

}  // namespace
