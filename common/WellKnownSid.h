// Security identifiers of the accounts that the product's folders answer to.
#pragma once

#include <windows.h>

#include <initializer_list>

// A security identifier held in place (nothing to free), built from the NT authority
// and its sub-authorities.
class CSid {
 public:
  explicit CSid(std::initializer_list<DWORD> subAuthorities);

  PSID Get() { return m_abSid; }
  // False when the sub-authorities did not fit.
  bool IsValid() { return IsValidSid(m_abSid) != FALSE; }

 private:
  alignas(DWORD) BYTE m_abSid[SECURITY_MAX_SID_SIZE];
};

CSid LocalSystemSid();
CSid AdministratorsSid();
CSid UsersSid();
// The system's installer service, which owns what the system itself installed.
CSid TrustedInstallerSid();
