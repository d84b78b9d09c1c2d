// Reading an object's owner and access list back through a handle.
#include "ObjectSecurity.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>

#include "../common/RigFailure.h"
#include "ResourceHolders.h"

namespace rig {
namespace {

// ConvertSidToStringSidW allocates the text, so it is copied into the result before LocalFree
// releases it.
std::wstring SidText(PSID sid) {
  LPWSTR text = nullptr;
  Check(ConvertSidToStringSidW(sid, &text) != FALSE, L"converting a SID to text");
  std::wstring result(text);
  LocalFree(text);
  return result;
}

// Entries of other types are laid out differently, so only their type number is printed. SidStart
// is the SID's first DWORD, and its address serves as the PSID.
void PrintEntry(ACE_HEADER *header) {
  // Allow and deny entries share one layout: header, mask, SID.
  if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_DENIED_ACE_TYPE) {
    wprintf(L"entry-type %u\n", static_cast<unsigned>(header->AceType));
    return;
  }
  auto *entry = reinterpret_cast<ACCESS_ALLOWED_ACE *>(header);
  wprintf(L"%ls %ls 0x%08lx 0x%02x\n", header->AceType == ACCESS_ALLOWED_ACE_TYPE ? L"allow" : L"deny",
          SidText(&entry->SidStart).c_str(), static_cast<unsigned long>(entry->Mask),
          static_cast<unsigned>(header->AceFlags));
}

}  // namespace

void ShowObjectSecurity(const std::wstring &path) {
  // Backup semantics let CreateFileW open a folder as well as a file. READ_CONTROL is the right
  // that reading the owner and the access list needs.
  FileHandle object(CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  Check(object.valid(), L"opening " + path);
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // The owner and dacl pointers lead into the descriptor's own memory. They are not freed by
  // themselves, and the descriptor has to outlive the last PrintEntry.
  CheckStatus(GetSecurityInfo(object.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              &owner, nullptr, &dacl, nullptr, &descriptor),
              L"reading the security of " + path);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  BOOL gotControl = GetSecurityDescriptorControl(descriptor, &control, &revision);
  wprintf(L"owner %ls\n", owner ? SidText(owner).c_str() : L"none");
  wprintf(L"protected %ls\n", gotControl && (control & SE_DACL_PROTECTED) ? L"yes" : L"no");
  // A null DACL has no entries to walk, so nothing follows the protected line.
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void *entry = nullptr;
    if (GetAce(dacl, i, &entry)) PrintEntry(static_cast<ACE_HEADER *>(entry));
  }
  LocalFree(descriptor);
}

}  // namespace rig
