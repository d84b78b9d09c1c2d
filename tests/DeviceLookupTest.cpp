// Device lookup: which devices carry the hardware ID (whole-string, ASCII case folded,
// compatible IDs only when no hardware ID matches, present devices only), and how ID
// lists are read from property bytes of any size and termination.
#include <windows.h>
#include <setupapi.h>

#include <cstring>
#include <stdexcept>

#include "CaseName.h"
#include "DeviceIdList.h"
#include "DeviceLookup.h"
#include "FailingAllocation.h"
#include "WinsimFixture.h"
#include "winsim/control_setupapi.h"

namespace {

namespace sim = winsim::setupapi;

const wchar_t kId[] = L"ACPI\\ULVOABC6";

// Pairs a registry type with raw bytes, so that a case can also give a type that does not suit a
// list of IDs, such as REG_SZ.
sim::Property Bytes(DWORD type, const std::vector<BYTE>& bytes) { return sim::Property{type, bytes}; }

// The bytes of the characters as WCHARs, with no terminating null.
std::vector<BYTE> Chars(const std::wstring& text) {
  std::vector<BYTE> bytes(text.size() * sizeof(WCHAR));
  std::memcpy(bytes.data(), text.data(), bytes.size());
  return bytes;
}

// The tests describe devices to the simulated SetupAPI and then run the real lookup against them.
// The helpers keep two questions apart: Found tells which devices were selected, ReadList how one
// property was split into strings.
class DeviceLookupTest : public WinsimTest {
 protected:
  // Adds a present device with these hardware and compatible IDs (none: no property).
  static void AddDevice(const std::wstring& instance, std::optional<std::vector<std::wstring>> hardwareIds,
                        std::optional<std::vector<std::wstring>> compatibleIds = std::nullopt, bool present = true) {
    sim::Device device(instance);
    // An absent optional leaves the property unset. That differs from an empty vector, which sets
    // a property whose list has no IDs.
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
      // Only the number is kept. The lookup destroys its set before it returns, so the handle and
      // the element would be of no use afterwards.
      found.push_back(data->DevInst);
    });
    return found;
  }

  // The list ReadDeviceIdList gives for the first device's property; "none" for none.
  static std::vector<std::wstring> ReadList(DWORD property) {
    HDEVINFO set =
        SetupDiGetClassDevsExW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT, nullptr, nullptr, nullptr);
    SP_DEVINFO_DATA data{};
    // SetupDiEnumDeviceInfo checks cbSize and fails when it is not set beforehand.
    data.cbSize = sizeof data;
    // EXPECT, because GoogleTest's ASSERT macros work only in functions that return void.
    EXPECT_TRUE(SetupDiEnumDeviceInfo(set, 0, &data));
    DeviceIdList list(ReadDeviceIdList(set, &data, property));
    // The set is destroyed before the strings are read, so the list has to own its memory and must
    // not depend on the set.
    SetupDiDestroyDeviceInfoList(set);
    // A null list means that no property could be read. A property that was read but holds no IDs
    // gives a list whose first pointer is null, and so an empty vector here.
    if (!list) return {L"none"};
    std::vector<std::wstring> ids;
    for (LPWSTR* p = list.get(); *p != nullptr; ++p) ids.emplace_back(*p);
    return ids;
  }
};

struct IdCase {
  const char* name;
  const wchar_t* id;
  bool selected;
};
// GoogleTest finds this overload through the namespace of the type, so it must stay beside IdCase.
// Without it, a report would show the bytes of the struct instead of the case's name.
void PrintTo(const IdCase& c, std::ostream* out) { *out << c.name; }

class DeviceIdMatchTest : public DeviceLookupTest, public testing::WithParamInterface<IdCase> {};

TEST_P(DeviceIdMatchTest, WholeIdsMatchWithAsciiCaseFolded) {
  const IdCase& c = GetParam();
  // The case's ID comes second, so a selected case also shows that the search goes on past an ID
  // that differs. No compatible IDs are set, so the hardware IDs alone decide.
  AddDevice(L"ACPI\\X\\0", std::vector<std::wstring>{L"ACPI\\OTHER", c.id});
  EXPECT_EQ(Found().size(), c.selected ? 1u : 0u) << testing::PrintToString(std::wstring(c.id));
  ExpectNothingHeldAndNoFaults();
}

// OneCharacterMore and OneCharacterLess rule out a prefix comparison in either direction:
// ULVOABC66 begins with the wanted ID, and ULVOABC is the beginning of it.
INSTANTIATE_TEST_SUITE_P(
    Ids, DeviceIdMatchTest,
    testing::Values(IdCase{"Same", L"ACPI\\ULVOABC6", true}, IdCase{"LowerCase", L"acpi\\ulvoabc6", true},
                    IdCase{"MixedCase", L"AcPi\\UlVoAbC6", true}, IdCase{"OneCharacterMore", L"ACPI\\ULVOABC66", false},
                    IdCase{"OneCharacterLess", L"ACPI\\ULVOABC", false},
                    IdCase{"ForwardSlash", L"ACPI/ULVOABC6", false}, IdCase{"TrailingBlank", L"ACPI\\ULVOABC6 ", false},
                    IdCase{"Empty", L"", false},
                    // Only A-Z and a-z fold: a dotless i or a fullwidth letter is another character.
                    IdCase{"DotlessI", L"ACP\u0131\\ULVOABC6", false},
                    IdCase{"FullwidthDigit", L"ACPI\\ULVOABC\uff16", false}),
    CaseName());

TEST_F(DeviceLookupTest, CompatibleIdsCountAndMissingPropertiesAreEmptyLists) {
  // DevInst values count the devices from 1 in the order added.
  AddDevice(L"ACPI\\A\\0", std::vector<std::wstring>{L"ACPI\\OTHER"}, std::vector<std::wstring>{L"*PNP0C14", kId});
  AddDevice(L"ACPI\\B\\0", std::vector<std::wstring>{kId});  // no compatible-ID property
  AddDevice(L"ACPI\\C\\0", std::nullopt, std::nullopt);      // neither property
  AddDevice(L"ACPI\\D\\0", std::nullopt, std::vector<std::wstring>{L"acpi\\ulvoabc6"});
  AddDevice(L"ACPI\\E\\0", std::vector<std::wstring>{L"ACPI\\OTHER"}, std::vector<std::wstring>{L"ACPI\\ULVOABC"});
  // Device 1 matches through its second compatible ID, 2 through its hardware ID and 4 through a
  // lower-case compatible ID, without any hardware IDs. Device 3 has nothing to compare, and 5
  // carries only the beginning of the ID.
  EXPECT_EQ(Found(), (std::vector<DWORD>{1, 2, 4}));
  ExpectNothingHeldAndNoFaults();
}

TEST_F(DeviceLookupTest, EveryPresentCarrierInOrderAndNoAbsentOne) {
  AddDevice(L"ACPI\\ULVOABC6\\0", std::vector<std::wstring>{kId});
  AddDevice(L"ACPI\\ULVOABC6\\1", std::vector<std::wstring>{kId}, std::nullopt, false);
  AddDevice(L"PCI\\OTHER\\0", std::vector<std::wstring>{L"PCI\\OTHER"});
  AddDevice(L"ACPI\\ULVOABC6\\2", std::vector<std::wstring>{kId});
  // The absent device is number 2 and still takes up a number, so the second present carrier is 4,
  // not 3.
  EXPECT_EQ(Found(), (std::vector<DWORD>{1, 4}));
  // ASSERT, because the next lines index the first element.
  ASSERT_EQ(sim::ClassDevsCalls().size(), 1u);
  // No class GUID together with DIGCF_ALLCLASSES means that devices of every setup class are
  // searched, not those of one class.
  EXPECT_EQ(sim::ClassDevsCalls()[0].classGuid, std::nullopt);
  EXPECT_EQ(sim::ClassDevsCalls()[0].flags, static_cast<DWORD>(DIGCF_ALLCLASSES | DIGCF_PRESENT));
  ExpectNothingHeldAndNoFaults();
}

TEST_F(DeviceLookupTest, NoCarrierMeansNoHandlerCall) {
  AddDevice(L"PCI\\OTHER\\0", std::vector<std::wstring>{L"PCI\\OTHER"});
  EXPECT_EQ(Found(), std::vector<DWORD>{});
  ExpectNothingHeldAndNoFaults();
}

class DeviceSetFailureTest : public DeviceLookupTest, public testing::WithParamInterface<const char*> {};

TEST_P(DeviceSetFailureTest, FailuresOfTheSetEndTheLookupWithNothingHeld) {
  const std::string api = GetParam();
  AddDevice(L"ACPI\\ULVOABC6\\0", std::vector<std::wstring>{kId});
  winsim::FailCall(api, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(Found(), std::vector<DWORD>{});
  // If the set was never obtained, there is no handle to destroy. In the other two cases the set
  // exists when the call fails, and it must be destroyed exactly once.
  EXPECT_EQ(winsim::CallCount("SetupDiDestroyDeviceInfoList"), api == "SetupDiGetClassDevsExW" ? 0u : 1u);
  ExpectNothingHeldAndNoFaults();
}

INSTANTIATE_TEST_SUITE_P(FailingCalls, DeviceSetFailureTest,
                         testing::Values("SetupDiGetClassDevsExW", "SetupDiGetDeviceInfoListDetailW",
                                         "SetupDiEnumDeviceInfo"),
                         CaseName());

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
  // Two devices match, so a count of 1 shows that the exception ended the walk and was not
  // swallowed between devices.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(winsim::CallCount("SetupDiDestroyDeviceInfoList"), 1u);
  ExpectNothingHeldAndNoFaults();
}

TEST_F(DeviceLookupTest, AllocationFailurePassesThroughWithEverythingReleased) {
  AddDevice(L"ACPI\\ULVOABC6\\0", std::vector<std::wstring>{kId});
  int calls = 0;
  // The first property buffer: 8192 bytes and two WCHARs.
  FailNextArrayAllocation(8192 + 2 * sizeof(WCHAR));
  // The threshold must not exceed the real size of the first buffer. A smaller buffer would slip
  // under it, and the failure would stay armed for some later array allocation.
  EXPECT_THROW(ForEachMatchingDevice(kId, [&](HDEVINFO, PSP_DEVINFO_DATA) { ++calls; }), std::bad_alloc);
  EXPECT_EQ(calls, 0);
  // The buffer is allocated before the first property read, so no read has taken place when the
  // allocation fails.
  EXPECT_EQ(winsim::CallCount("SetupDiGetDeviceRegistryPropertyW"), 0u);
  EXPECT_EQ(winsim::CallCount("SetupDiDestroyDeviceInfoList"), 1u);
  ExpectNothingHeldAndNoFaults();
}

TEST_F(DeviceLookupTest, LongPropertyIsReadInFullAfterOneRetry) {
  // 300 IDs of 31 characters: far over 8192 bytes; the carrier is the last one.
  std::vector<std::wstring> ids;
  // The prefix has 11 characters and the zero-padded number 20, which makes 31. With its null each
  // ID takes 32 WCHARs, so the 300 fillers alone take 9600 WCHARs.
  for (int i = 0; i < 300; ++i)
    ids.push_back(L"ACPI\\FILLER" + std::wstring(20 - std::to_wstring(i).size(), L'0') + std::to_wstring(i));
  ids.push_back(kId);
  AddDevice(L"ACPI\\ULVOABC6\\0", ids, std::vector<std::wstring>{});
  // Guards the counts below: a list that fitted the first buffer would need no second read.
  ASSERT_GT(sim::MultiSz(ids).bytes.size(), 8192u);
  EXPECT_EQ(ReadList(SPDRP_HARDWAREID), ids);
  // The first read finds the buffer too small, and the second gets the whole property.
  EXPECT_EQ(winsim::CallCount("SetupDiGetDeviceRegistryPropertyW"), 2u);
  // The call counter runs on from ReadList: its 2 calls and the 3 of this lookup make the 5
  // expected below. The compatible IDs are read although the hardware IDs already contain the
  // match.
  EXPECT_EQ(Found(), std::vector<DWORD>{1});
  // Two reads for the hardware IDs, one for the compatible IDs.
  EXPECT_EQ(winsim::CallCount("SetupDiGetDeviceRegistryPropertyW"), 5u);
  ExpectNothingHeldAndNoFaults();
}

// A property value and the strings expected from it. An empty `list` means a list without IDs,
// while the single string "none" means that no list was returned.
struct PropertyBytesCase {
  const char* name;
  sim::Property value;
  std::vector<std::wstring> list;
};
void PrintTo(const PropertyBytesCase& c, std::ostream* out) { *out << c.name; }

class DeviceIdListBytesTest : public DeviceLookupTest, public testing::WithParamInterface<PropertyBytesCase> {};

TEST_P(DeviceIdListBytesTest, ListsComeFromTheBytesReceivedAndNoFurther) {
  const PropertyBytesCase& c = GetParam();
  sim::Device device(L"ACPI\\X\\0");
  device.hardwareIds = c.value;
  sim::AddDevice(device);
  EXPECT_EQ(ReadList(SPDRP_HARDWAREID), c.list);
  // The device has no compatible-ID property, so each case also checks that a missing property
  // gives no list, even where the hardware property gives an empty one.
  EXPECT_EQ(ReadList(SPDRP_COMPATIBLEIDS), std::vector<std::wstring>{L"none"});
  ExpectNothingHeldAndNoFaults();
}

// "AB" and part of a WCHAR, which is cut.
std::vector<BYTE> OddSized() {
  // Two whole WCHARs and one byte. The reader has to round the size down, or the stray byte would
  // become half of a third character.
  std::vector<BYTE> bytes = Chars(L"AB");
  bytes.push_back('C');
  return bytes;
}
// Over 8192 bytes, no null.
std::vector<BYTE> LongUnterminated() { return Chars(std::wstring(3000, L'x')); }

// Texts with an inner null are built with an explicit length, since a std::wstring made from the
// literal alone would stop at that null. EmptyStringFirst shows that an empty string ends the
// list: the "A" behind it is not returned.
INSTANTIATE_TEST_SUITE_P(
    Values, DeviceIdListBytesTest,
    testing::Values(
        PropertyBytesCase{"Terminated", sim::MultiSz({L"A", L"BC"}), {L"A", L"BC"}},
        PropertyBytesCase{"Unterminated", Bytes(REG_MULTI_SZ, Chars(std::wstring(L"A\0BC", 4))), {L"A", L"BC"}},
        PropertyBytesCase{"OddSized", Bytes(REG_MULTI_SZ, OddSized()), {L"AB"}},
        PropertyBytesCase{"OneByte", Bytes(REG_MULTI_SZ, {'A'}), {}},
        PropertyBytesCase{"Empty", Bytes(REG_MULTI_SZ, {}), {}},
        PropertyBytesCase{"OnlyNulls", Bytes(REG_MULTI_SZ, Chars(std::wstring(2, L'\0'))), {}},
        PropertyBytesCase{"EmptyStringFirst", Bytes(REG_MULTI_SZ, Chars(std::wstring(L"\0A", 2))), {}},
        PropertyBytesCase{"LongUnterminated", Bytes(REG_MULTI_SZ, LongUnterminated()), {std::wstring(3000, L'x')}},
        // The type is looked at only when the first read fails.
        PropertyBytesCase{"ShortRegSz", Bytes(REG_SZ, Chars(L"ID")), {L"ID"}},
        PropertyBytesCase{"LongRegBinary", Bytes(REG_BINARY, LongUnterminated()), {L"none"}}),
    CaseName());

TEST_F(DeviceLookupTest, ReadFailuresOtherThanTooSmallGiveNone) {
  AddDevice(L"ACPI\\X\\0", std::vector<std::wstring>{kId});
  winsim::FailCall("SetupDiGetDeviceRegistryPropertyW", ERROR_NO_SUCH_DEVINST);
  EXPECT_EQ(ReadList(SPDRP_HARDWAREID), std::vector<std::wstring>{L"none"});
  // The failure applies to one call only, so the same read now succeeds. This shows that the
  // "none" above came from the error and not from the device.
  EXPECT_EQ(ReadList(SPDRP_HARDWAREID), std::vector<std::wstring>{kId});
  ExpectNothingHeldAndNoFaults();
}

}  // namespace
