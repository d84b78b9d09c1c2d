// The security descriptor of the uninstaller's log folder.
#pragma once

#include <windows.h>

#include "WellKnownSid.h"

// Owner Administrators; full control for SYSTEM and Administrators, read and execute
// for Users, each passed on to what is created inside; protected, so nothing is
// inherited from the drive root, where every authenticated user may modify. The
// descriptor points into the object itself: it is neither copied nor moved.
class CLogFolderDescriptor {
 public:
  CLogFolderDescriptor();
  CLogFolderDescriptor(const CLogFolderDescriptor&) = delete;
  CLogFolderDescriptor& operator=(const CLogFolderDescriptor&) = delete;

  // False when a step of building it failed; then it must not be used.
  bool IsBuilt() const { return m_fBuilt; }
  PSECURITY_DESCRIPTOR Descriptor() { return &m_descriptor; }
  PSID Owner() { return m_sidAdministrators.Get(); }
  PACL Dacl() { return reinterpret_cast<PACL>(m_abAcl); }

 private:
  // Room for the list's header and three entries with SIDs of any size.
  static constexpr DWORD kAclBytes = sizeof(ACL) + 3 * (sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE);

  bool Build();

  CSid m_sidSystem;
  CSid m_sidAdministrators;
  CSid m_sidUsers;
  alignas(DWORD) BYTE m_abAcl[kAclBytes];
  SECURITY_DESCRIPTOR m_descriptor;
  bool m_fBuilt;
};
