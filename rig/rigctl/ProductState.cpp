#include "ProductState.h"

#include <windows.h>

#include "../common/RigFailure.h"
#include "../common/RigRegistry.h"
#include "ProductRules.h"
#include "RadioSwitchDevice.h"
#include "ResourceHolders.h"
#include "RigFiles.h"

namespace rig {
namespace {

constexpr const wchar_t kUninstallRoot[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
// The roots that ListUninstallKeys() walks. A product added to kUninstallTree must be added here
// too, or its keys are created but not listed.
constexpr const wchar_t *kProductKeys[] = {L"Sarnelix", L"Hovantel"};
constexpr const wchar_t kRadioStateKey[] = L"SYSTEM\\CurrentControlSet\\Control\\RadioManagement\\SystemRadioState";

struct KeyValue {
  const wchar_t *subkey;  // below the uninstall root
  const wchar_t *name;
  const wchar_t *data;
};

// Each row is one value, and its key is created on the way. A key without a value of its own
// cannot be expressed here, except as a parent of another row's key.
constexpr KeyValue kUninstallTree[] = {
    {L"Sarnelix", L"DisplayName", L"Sarnelix"},
    {L"Sarnelix", L"UninstallString", L"C:\\Ulvo\\Morvathen.exe"},
    {L"Sarnelix\\Components", L"Count", L"2"},
    {L"Sarnelix\\Components\\Service", L"Name", SERVICE_NAME},
    {L"Sarnelix\\Components\\Driver", L"HardwareId", RADIO_SWITCH_HARDWARE_ID},
    {L"Sarnelix\\Components\\Driver\\Files", L"Inf", L"radioswitchrig.inf"},
    {L"Hovantel", L"DisplayName", L"Hovantel"},
    {L"Hovantel\\Settings", L"Language", L"en"},
};

void CreateValue(const std::wstring &path, const wchar_t *name, const wchar_t *data) {
  RegistryKey key;
  CheckStatus(OpenMachineKey(path.c_str(), KEY_SET_VALUE, true, key), L"creating HKLM\\" + path);
  CheckStatus(WriteString(key.get(), name, data), L"writing " + std::wstring(name) + L" under HKLM\\" + path);
}

// Adds the key before it goes down into its subkeys, which puts parents ahead of children. A key
// that does not exist adds nothing, so a product that was uninstalled simply drops out of the
// list.
void ListTree(const std::wstring &path, std::vector<std::wstring> &keys) {
  RegistryKey key;
  LSTATUS status = OpenMachineKey(path.c_str(), KEY_ENUMERATE_SUB_KEYS, false, key);
  if (status == ERROR_FILE_NOT_FOUND) return;
  CheckStatus(status, L"opening HKLM\\" + path);
  keys.push_back(L"HKLM\\" + path);
  for (DWORD index = 0;; ++index) {
    // A registry key name has at most 255 characters, so 256 leaves room for the terminator.
    wchar_t name[256];
    // Must be set again on each pass, because RegEnumKeyExW replaces it with the length of the
    // name it found. After "Driver" it would be 6, too small for "Service", and the call would
    // fail with ERROR_MORE_DATA.
    DWORD length = 256;
    status = RegEnumKeyExW(key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) return;
    CheckStatus(status, L"listing HKLM\\" + path);
    ListTree(path + L"\\" + name, keys);
  }
}

std::wstring WindowsFile(const wchar_t *folder, const wchar_t *name) {
  wchar_t windows[MAX_PATH];
  UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
  // The call returns 0 on failure and the size it needs when the buffer is too small, so both ends
  // are checked.
  Check(length > 0 && length < MAX_PATH, L"GetWindowsDirectoryW");
  return std::wstring(windows) + L"\\" + folder + L"\\" + name;
}

}  // namespace

void CreateUninstallKeys() {
  for (const KeyValue &value : kUninstallTree)
    CreateValue(std::wstring(kUninstallRoot) + value.subkey, value.name, value.data);
}

std::vector<std::wstring> ListUninstallKeys() {
  std::vector<std::wstring> keys;
  for (const wchar_t *product : kProductKeys) ListTree(std::wstring(kUninstallRoot) + product, keys);
  return keys;
}

std::wstring WriteSwitchInf(const std::wstring &fileName) {
  // The colon is refused along with the slashes, since it would name a drive or an alternate
  // stream instead of a file in the inf folder.
  if (fileName.empty() || fileName.find_first_of(L"\\/:") != std::wstring::npos)
    Fail(L"an INF takes a file name without folder, not \"" + fileName + L"\"");
  // Plain ASCII; SetupAPI reads it as such.
  const std::string text =
      "[Version]\r\n"
      "Signature=\"$WINDOWS NT$\"\r\n"
      "Class=System\r\n"
      "ClassGuid={4d36e97d-e325-11ce-bfc1-08002be10318}\r\n"
      "Provider=%Rig%\r\n"
      "DriverVer=01/01/2024,1.0.0.0\r\n"
      "\r\n"
      "[Manufacturer]\r\n"
      "%Rig%=RigModels\r\n"
      "\r\n"
      "[RigModels]\r\n"
      "%RadioSwitch.DeviceDesc%=RadioSwitch_Install," RADIO_SWITCH_HARDWARE_ID_TEXT
      "\r\n"
      "\r\n"
      "[RadioSwitch_Install]\r\n"
      "\r\n"
      "[Strings]\r\n"
      "Rig=\"Wine rig\"\r\n"
      "RadioSwitch.DeviceDesc=\"Radio switch (rig)\"\r\n";
  std::wstring path = WindowsFile(L"inf", fileName.c_str());
  // An INF of the same name is replaced, so writing it again does not add another driver to the
  // list.
  FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  Check(file.valid(), L"creating " + path);
  DWORD written = 0;
  Check(WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != FALSE,
        L"writing " + path);
  // WriteFile can succeed with fewer bytes than asked for; no error code is set then, so one is
  // supplied.
  if (written != text.size()) Fail(L"writing " + path, ERROR_WRITE_FAULT);
  return path;
}

void SetAirplaneMode(unsigned long value) {
  RegistryKey key;
  CheckStatus(OpenMachineKey(kRadioStateKey, KEY_SET_VALUE, true, key),
              std::wstring(L"creating HKLM\\") + kRadioStateKey);
  CheckStatus(WriteDword(key.get(), L"", value), std::wstring(L"writing the default value of HKLM\\") + kRadioStateKey);
}

void ClearAirplaneMode() {
  LSTATUS status = RegDeleteKeyW(HKEY_LOCAL_MACHINE, kRadioStateKey);
  // A missing key already is the wanted state, so clearing twice succeeds.
  if (status != ERROR_FILE_NOT_FOUND) CheckStatus(status, std::wstring(L"deleting HKLM\\") + kRadioStateKey);
}

std::wstring InstallWlanStandIn() {
  wchar_t system[MAX_PATH];
  UINT length = GetSystemDirectoryW(system, MAX_PATH);
  Check(length > 0 && length < MAX_PATH, L"GetSystemDirectoryW");
  std::wstring installed = std::wstring(system) + L"\\wlanapi.dll";
  // FALSE lets the copy replace an existing wlanapi.dll.
  Check(CopyFileW(CompanionFile(L"wlanapi-rig.dll").c_str(), installed.c_str(), FALSE) != FALSE,
        L"copying wlanapi-rig.dll to " + installed);
  return installed;
}

// Each library is a value of its own under the program's key, so a second override for the same
// program is added beside the first: "override Morvathen.exe" after setup leaves its difxapi entry
// in place.
void SetNativeOverride(const std::wstring &exeName, const std::wstring &dllName) {
  if (exeName.empty() || exeName.find_first_of(L"\\/") != std::wstring::npos)
    Fail(L"an override takes a program's file name without folder, not \"" + exeName + L"\"");
  std::wstring path = L"Software\\Wine\\AppDefaults\\" + exeName + L"\\DllOverrides";
  RegistryKey key;
  CheckStatus(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                              nullptr, key.put(), nullptr),
              L"creating HKCU\\" + path);
  CheckStatus(WriteString(key.get(), dllName.c_str(), L"native"), L"writing " + dllName + L" under HKCU\\" + path);
}

}  // namespace rig
