#include "CreatedFolders.h"

#include <aclapi.h>
#include <sddl.h>

#include <cwchar>

#include "FolderGuard.h"
#include "ProductRules.h"
#include "ResourceHolders.h"

namespace {

// One value line: "VVVVVVVV:IIIIIIIIIIIIIIII:DDDDDDDDDDDDDDDD:<path>", hexadecimal.
constexpr size_t kVolumeDigits = 8;
constexpr size_t kIndexDigits = 16;
constexpr size_t kDescriptorDigits = 16;

// FNV-1a over the text's code units.
ULONGLONG Digest(const std::wstring& text) {
  ULONGLONG hash = 14695981039346656037ull;
  for (WCHAR ch : text) {
    hash ^= static_cast<ULONGLONG>(ch);
    hash *= 1099511628211ull;
  }
  return hash;
}

std::wstring SidText(PSID pSid) {
  LocalMemory<WCHAR> text;
  return ConvertSidToStringSidW(pSid, text.put()) ? std::wstring(text.get()) : std::wstring();
}

// The owner, the protection and every access entry (type, flags, rights, account), as
// the folder's descriptor reads back.
bool DescribeDescriptor(HANDLE hFolder, std::wstring& text) {
  PSID pOwner = nullptr;
  PACL pDacl = nullptr;
  LocalMemory<void> descriptor;
  if (GetSecurityInfo(hFolder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &pOwner, nullptr,
                      &pDacl, nullptr, descriptor.put()) != ERROR_SUCCESS) {
    return false;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD dwRevision = 0;
  if (!GetSecurityDescriptorControl(descriptor.get(), &control, &dwRevision)) return false;
  text = L"O:" + SidText(pOwner) + ((control & SE_DACL_PROTECTED) ? L";P" : L";-");
  for (DWORD i = 0; pDacl != nullptr && i < pDacl->AceCount; ++i) {
    LPVOID pAce = nullptr;
    if (!GetAce(pDacl, i, &pAce)) return false;
    auto* pAllowed = static_cast<ACCESS_ALLOWED_ACE*>(pAce);
    text += L";" + std::to_wstring(pAllowed->Header.AceType) + L"," + std::to_wstring(pAllowed->Header.AceFlags) +
            L"," + std::to_wstring(pAllowed->Mask) + L"," + SidText(&pAllowed->SidStart);
  }
  return true;
}

bool Identify(const std::wstring& path, CreatedFolder& folder) {
  FileHandle handle(CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  std::wstring descriptor;
  if (!handle || !GetFileInformationByHandle(handle.get(), &info) || !DescribeDescriptor(handle.get(), descriptor)) {
    return false;
  }
  folder.path = path;
  folder.dwVolume = info.dwVolumeSerialNumber;
  folder.ullIndex = (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  folder.ullDescriptor = Digest(descriptor);
  return true;
}

std::wstring Hex(ULONGLONG value, size_t digits) {
  static const WCHAR kDigits[] = L"0123456789abcdef";
  std::wstring text(digits, L'0');
  for (size_t i = digits; i-- > 0; value >>= 4) text[i] = kDigits[value & 0xF];
  return text;
}

bool ParseHex(const std::wstring& text, ULONGLONG& value) {
  value = 0;
  for (WCHAR ch : text) {
    int digit = ch >= L'0' && ch <= L'9' ? ch - L'0' : ch >= L'a' && ch <= L'f' ? ch - L'a' + 10 : -1;
    if (digit < 0) return false;
    value = (value << 4) | static_cast<ULONGLONG>(digit);
  }
  return !text.empty();
}

bool ParseLine(const std::wstring& line, CreatedFolder& folder) {
  const size_t descriptorAt = kVolumeDigits + 1 + kIndexDigits + 1;
  const size_t pathAt = descriptorAt + kDescriptorDigits + 1;
  if (line.size() <= pathAt || line[kVolumeDigits] != L':' || line[descriptorAt - 1] != L':' ||
      line[pathAt - 1] != L':') {
    return false;
  }
  ULONGLONG ullVolume = 0;
  if (!ParseHex(line.substr(0, kVolumeDigits), ullVolume) ||
      !ParseHex(line.substr(kVolumeDigits + 1, kIndexDigits), folder.ullIndex) ||
      !ParseHex(line.substr(descriptorAt, kDescriptorDigits), folder.ullDescriptor)) {
    return false;
  }
  folder.dwVolume = static_cast<DWORD>(ullVolume);
  folder.path = line.substr(pathAt);
  return true;
}

}  // namespace

std::vector<CreatedFolder> IdentifyFolders(const std::vector<std::wstring>& paths) {
  std::vector<CreatedFolder> folders;
  for (const std::wstring& path : paths) {
    CreatedFolder folder{};
    if (Identify(path, folder)) folders.push_back(folder);
  }
  return folders;
}

bool WriteCreatedFolders(const std::vector<CreatedFolder>& folders, DWORD& dwError) {
  RegistryKey entry;
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, PRODUCT_UNINSTALL_KEY, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_SET_VALUE, nullptr, entry.put(), nullptr);
  if (status != ERROR_SUCCESS) {
    dwError = static_cast<DWORD>(status);
    return false;
  }
  if (folders.empty()) {
    status = RegDeleteValueW(entry.get(), kCreatedFoldersValue);
    if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
  } else {
    // REG_MULTI_SZ: every line with its null, then an empty one.
    std::wstring lines;
    for (const CreatedFolder& folder : folders) {
      lines += Hex(folder.dwVolume, kVolumeDigits) + L":" + Hex(folder.ullIndex, kIndexDigits) + L":" +
               Hex(folder.ullDescriptor, kDescriptorDigits) + L":" + folder.path;
      lines += L'\0';
    }
    lines += L'\0';
    status =
        RegSetValueExW(entry.get(), kCreatedFoldersValue, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(lines.data()),
                       static_cast<DWORD>(lines.size() * sizeof(WCHAR)));
  }
  dwError = static_cast<DWORD>(status);
  return status == ERROR_SUCCESS;
}

std::vector<CreatedFolder> ReadCreatedFolders() {
  std::vector<CreatedFolder> folders;
  RegistryKey entry;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, PRODUCT_UNINSTALL_KEY, 0, KEY_QUERY_VALUE, entry.put()) != ERROR_SUCCESS) {
    return folders;
  }
  DWORD dwType = 0;
  DWORD cbData = 0;
  if (RegQueryValueExW(entry.get(), kCreatedFoldersValue, nullptr, &dwType, nullptr, &cbData) != ERROR_SUCCESS ||
      dwType != REG_MULTI_SZ || cbData == 0) {
    return folders;
  }
  std::wstring data(cbData / sizeof(WCHAR) + 1, L'\0');
  if (RegQueryValueExW(entry.get(), kCreatedFoldersValue, nullptr, &dwType, reinterpret_cast<BYTE*>(&data[0]),
                       &cbData) != ERROR_SUCCESS) {
    return folders;
  }
  // Lines up to the first empty one; a value that holds anything else is not the setup's.
  for (size_t at = 0; at < data.size() && data[at] != L'\0';) {
    size_t end = data.find(L'\0', at);
    CreatedFolder folder;
    if (!ParseLine(data.substr(at, end - at), folder)) return {};
    folders.push_back(folder);
    at = end + 1;
  }
  return folders;
}

std::vector<std::wstring> RemovableCreatedFolders(const std::vector<CreatedFolder>& folders,
                                                  const std::wstring& except) {
  std::vector<std::wstring> removable;
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    if (CompareStringOrdinal(it->path.c_str(), -1, except.c_str(), -1, TRUE) == CSTR_EQUAL) continue;
    CreatedFolder now{};
    if (!Identify(it->path, now) || !(now == *it)) continue;
    CFolderGuard guard(FolderFullControl::kSystemAdministratorsAndTrustedInstaller);
    if (guard.Hold(it->path.c_str()).Ok()) removable.push_back(it->path);
  }
  return removable;
}
