// libFuzzer target for the device lookup: one present device whose hardware-ID and
// compatible-ID properties hold arbitrary bytes of an arbitrary type. Each input checks
// ReadDeviceIdList and the lookup's choice against a plain reading of the same bytes,
// and that every set and list is released. ASan and UBSan watch every byte read.
#include <windows.h>
#include <setupapi.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "DeviceIdList.h"
#include "DeviceLookup.h"
#include "RadioSwitchDevice.h"
#include "winsim/control.h"
#include "winsim/control_setupapi.h"

namespace {

const wchar_t kId[] = RADIO_SWITCH_HARDWARE_ID;

void Check(bool condition) {
  if (!condition) std::abort();
}

// Input layout: one byte of choices (bit 0: hardware IDs present, bit 1: compatible
// IDs present, bit 2 and 3: their types are REG_MULTI_SZ, else REG_SZ or REG_BINARY
// by bit 4), two bytes of hardware-ID length, then the hardware-ID bytes and the rest
// as compatible-ID bytes.
struct Input {
  std::optional<winsim::setupapi::Property> hardwareIds;
  std::optional<winsim::setupapi::Property> compatibleIds;
};

Input Parse(const uint8_t* data, size_t size) {
  Input input;
  if (size < 3) return input;
  uint8_t choices = data[0];
  size_t hardwareLength = static_cast<size_t>(data[1]) | static_cast<size_t>(data[2]) << 8;
  data += 3;
  size -= 3;
  if (hardwareLength > size) hardwareLength = size;
  DWORD otherType = (choices & 0x10) ? REG_BINARY : REG_SZ;
  if (choices & 0x01) {
    input.hardwareIds = winsim::setupapi::Property{(choices & 0x04) ? REG_MULTI_SZ : otherType,
                                                   std::vector<BYTE>(data, data + hardwareLength)};
  }
  if (choices & 0x02) {
    input.compatibleIds = winsim::setupapi::Property{(choices & 0x08) ? REG_MULTI_SZ : otherType,
                                                     std::vector<BYTE>(data + hardwareLength, data + size)};
  }
  return input;
}

// What the list must hold: the whole WCHARs of the value split at nulls up to the first
// empty string; nothing for a value of more than 8192 bytes that is not REG_MULTI_SZ.
std::optional<std::vector<std::wstring>> Expected(const std::optional<winsim::setupapi::Property>& property) {
  if (!property) return std::nullopt;
  if (property->bytes.size() > 8192 && property->type != REG_MULTI_SZ) return std::nullopt;
  std::wstring chars(property->bytes.size() / sizeof(WCHAR), L'\0');
  if (!chars.empty()) std::memcpy(chars.data(), property->bytes.data(), chars.size() * sizeof(WCHAR));
  std::vector<std::wstring> ids;
  size_t start = 0;
  while (start < chars.size() && chars[start] != L'\0') {
    size_t end = chars.find(L'\0', start);
    if (end == std::wstring::npos) end = chars.size();
    ids.push_back(chars.substr(start, end - start));
    start = end + 1;
  }
  return ids;
}

bool SameIgnoringAsciiCase(const std::wstring& left, const std::wstring& right) {
  if (left.size() != right.size()) return false;
  for (size_t i = 0; i < left.size(); ++i) {
    wchar_t a = left[i], b = right[i];
    if (a >= L'A' && a <= L'Z') a = static_cast<wchar_t>(a - L'A' + L'a');
    if (b >= L'A' && b <= L'Z') b = static_cast<wchar_t>(b - L'A' + L'a');
    if (a != b) return false;
  }
  return true;
}

bool Carries(const std::optional<std::vector<std::wstring>>& ids) {
  if (!ids) return false;
  for (const std::wstring& id : *ids) {
    if (SameIgnoringAsciiCase(id, kId)) return true;
  }
  return false;
}

std::optional<std::vector<std::wstring>> Read(DWORD property) {
  HDEVINFO set =
      SetupDiGetClassDevsExW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT, nullptr, nullptr, nullptr);
  Check(set != INVALID_HANDLE_VALUE);
  SP_DEVINFO_DATA data = {};
  data.cbSize = sizeof(data);
  Check(SetupDiEnumDeviceInfo(set, 0, &data) != FALSE);
  DeviceIdList list(ReadDeviceIdList(set, &data, property));
  SetupDiDestroyDeviceInfoList(set);
  if (!list) return std::nullopt;
  std::vector<std::wstring> ids;
  for (LPWSTR* p = list.get(); *p != nullptr; ++p) ids.emplace_back(*p);
  return ids;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  winsim::Reset();
  Input input = Parse(data, size);
  winsim::setupapi::Device device(RADIO_SWITCH_HARDWARE_ID L"\\0");
  device.hardwareIds = input.hardwareIds;
  device.compatibleIds = input.compatibleIds;
  winsim::setupapi::AddDevice(device);

  auto hardwareIds = Expected(input.hardwareIds);
  auto compatibleIds = Expected(input.compatibleIds);
  Check(Read(SPDRP_HARDWAREID) == hardwareIds);
  Check(Read(SPDRP_COMPATIBLEIDS) == compatibleIds);

  int calls = 0;
  ForEachMatchingDevice(kId, [&](HDEVINFO, PSP_DEVINFO_DATA) { ++calls; });
  Check(calls == ((Carries(hardwareIds) || Carries(compatibleIds)) ? 1 : 0));
  Check(winsim::LiveResources().empty());
  Check(winsim::Faults().empty());
  return 0;
}
