// Comparing an owner or an access entry's account with the trusted accounts and the
// process's own.
#include "TrustedAccounts.h"

#include <algorithm>

#include "ResourceHolders.h"

namespace {

// The buffer holds a TOKEN_USER plus the longest possible SID, so one call is enough, with no size
// query before it.
bool ReadProcessUser(BYTE (&abTokenUser)[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE]) {
  KernelHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return false;
  DWORD cbReturned = 0;
  return GetTokenInformation(token.get(), TokenUser, abTokenUser, sizeof(abTokenUser), &cbReturned) != FALSE;
}

}  // namespace

CTrustedAccounts::CTrustedAccounts()
    : m_sidSystem(LocalSystemSid()),
      m_sidAdministrators(AdministratorsSid()),
      m_sidTrustedInstaller(TrustedInstallerSid()),
      m_fProcessUserKnown(false),
      m_abProcessUser{} {
  m_fProcessUserKnown = ReadProcessUser(m_abProcessUser);
}

bool CTrustedAccounts::IsTrusted(PSID pSid) {
  // EqualSid is defined only for valid SIDs, so null and malformed ones are refused before any
  // comparison.
  if (pSid == nullptr || !IsValidSid(pSid)) return false;
  const std::initializer_list<CSid*> trusted = {&m_sidSystem, &m_sidAdministrators, &m_sidTrustedInstaller};
  if (std::any_of(trusted.begin(), trusted.end(), [pSid](CSid* sid) { return EqualSid(pSid, sid->Get()) != FALSE; })) {
    return true;
  }
  // User.Sid points into m_abProcessUser itself, so it holds only while this object stays in
  // place; after a failed token read the flag keeps it unused.
  return m_fProcessUserKnown && EqualSid(pSid, reinterpret_cast<TOKEN_USER*>(m_abProcessUser)->User.Sid) != FALSE;
}
