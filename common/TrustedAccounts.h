// Whose folders and files the product may take as its own.
#pragma once

#include <windows.h>

#include "WellKnownSid.h"

// SYSTEM, Administrators, TrustedInstaller and the account this process runs as (read
// from its token once, when the object is made): owners that only the system, an
// administrator, the system's installer service or the installing account can be.
class CTrustedAccounts {
 public:
  CTrustedAccounts();

  // False for anybody else, and for the process's account when its token could not be read.
  bool IsTrusted(PSID pSid);

 private:
  CSid m_sidSystem;
  CSid m_sidAdministrators;
  CSid m_sidTrustedInstaller;
  bool m_fProcessUserKnown;
  // A TOKEN_USER is followed by its SID in the same buffer.
  alignas(TOKEN_USER) BYTE m_abProcessUser[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
};
