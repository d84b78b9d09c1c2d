// Well-known security identifiers from their sub-authorities.
#include "WellKnownSid.h"

CSid::CSid(std::initializer_list<DWORD> subAuthorities) : m_abSid{} {
  SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
  // The count is checked before the cast to BYTE, which would turn 257 into 1.
  if (subAuthorities.size() > SID_MAX_SUB_AUTHORITIES ||
      !InitializeSid(m_abSid, &ntAuthority, static_cast<BYTE>(subAuthorities.size()))) {
    return;  // m_abSid stays zero: not a valid SID
  }
  // InitializeSid leaves the sub-authorities unset; they are filled in list order, so {32, 544}
  // gives S-1-5-32-544.
  DWORD nIndex = 0;
  for (DWORD dwSubAuthority : subAuthorities) *GetSidSubAuthority(m_abSid, nIndex++) = dwSubAuthority;
}

CSid LocalSystemSid() { return CSid({SECURITY_LOCAL_SYSTEM_RID}); }

CSid AdministratorsSid() { return CSid({SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS}); }

CSid UsersSid() { return CSid({SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS}); }

// A service's SID is derived from its name, so these numbers are the same on every machine.
CSid TrustedInstallerSid() {
  return CSid({SECURITY_SERVICE_ID_BASE_RID, 956008885, 3418522649, 1831038044, 1853292631, 2271478464});
}
