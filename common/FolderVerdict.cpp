// The texts of the folder guard's verdicts.
#include "FolderVerdict.h"

#include <algorithm>
#include <iterator>

namespace {

struct KnownAccount {
  const wchar_t* pszSid;
  const wchar_t* pszName;
};

// The accounts that folders commonly give rights to, by the names Windows shows.
const KnownAccount kKnownAccounts[] = {
    {L"S-1-1-0", L"Everyone"},    {L"S-1-3-0", L"CREATOR OWNER"},
    {L"S-1-5-4", L"INTERACTIVE"}, {L"S-1-5-11", L"Authenticated Users"},
    {L"S-1-5-32-545", L"Users"},  {L"S-1-5-32-546", L"Guests"},
};

std::wstring Account(const std::wstring& sid) {
  const KnownAccount* known = std::find_if(std::begin(kKnownAccounts), std::end(kKnownAccounts),
                                           [&sid](const KnownAccount& account) { return sid == account.pszSid; });
  const std::wstring name = known != std::end(kKnownAccounts) ? known->pszName : L"another account";
  return name + L" (" + sid + L")";
}

std::wstring WhatTheRightsAllow(ACCESS_MASK rights) {
  std::wstring text;
  auto add = [&text](const wchar_t* what) {
    if (!text.empty()) text += L", ";
    text += what;
  };
  if (rights & DELETE) add(L"rename or delete it");
  if (rights & WRITE_DAC) add(L"change its access list");
  if (rights & WRITE_OWNER) add(L"take it over");
  return text;
}

std::wstring Quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

std::wstring WithError(const std::wstring& text, DWORD error) {
  return text + L" (error " + std::to_wstring(static_cast<unsigned long>(error)) + L").";
}

}  // namespace

std::wstring DescribeFolderVerdict(const FolderVerdict& verdict) {
  const std::wstring folder = L"The folder " + Quoted(verdict.folder);
  switch (verdict.fault) {
    case FolderFault::kNone:
      return std::wstring();
    case FolderFault::kNotUsable:
      return folder + L" cannot be used: give a full path below the root of a drive, each step a plain name.";
    case FolderFault::kLink:
      return folder + L" is a link (a reparse point): what lies below it would be somewhere else.";
    case FolderFault::kNotAFolder:
      return L"A file has the name of the folder " + Quoted(verdict.folder) + L".";
    case FolderFault::kForeignOwner:
      return folder + L" belongs to " + Account(verdict.account) + L", who could change what it holds.";
    case FolderFault::kForeignRights:
      return folder + L" lets " + Account(verdict.account) + L" " + WhatTheRightsAllow(verdict.rights) + L".";
    case FolderFault::kForeignDeleteChild:
      return folder + L" lets " + Account(verdict.account) + L" delete or rename away what it holds.";
    case FolderFault::kNotCreated:
      return WithError(folder + L" cannot be created", verdict.error);
    case FolderFault::kNotOpened:
      return WithError(folder + L" cannot be opened to be checked", verdict.error);
    case FolderFault::kNotChecked:
      return WithError(folder + L" cannot be checked", verdict.error);
    case FolderFault::kNotSecured:
      return WithError(folder + L" cannot be secured", verdict.error);
    case FolderFault::kNotListed:
      return WithError(folder + L" cannot be listed", verdict.error);
    case FolderFault::kForeignItem:
      return folder + L" holds " + Quoted(verdict.item) +
             L", which is not one of the product's files as the setup "
             L"leaves them.";
    default:
      return folder + L" cannot be used.";
  }
}
