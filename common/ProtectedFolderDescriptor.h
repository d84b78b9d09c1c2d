// The security descriptor of the folders that the product makes or takes over.
#pragma once

#include <windows.h>

#include "WellKnownSid.h"

// Who has full control besides SYSTEM and Administrators.
enum class FolderFullControl {
  kSystemAndAdministrators,                  // the uninstaller's log folder
  kSystemAdministratorsAndTrustedInstaller,  // the install folder and the folders on its way
};

// Owner Administrators; full control for SYSTEM and Administrators (and TrustedInstaller
// where asked), read and execute for Users, each passed on to what is created inside;
// protected, so nothing is inherited from the folder above, where every authenticated
// user may modify. The descriptor points into the object itself: it is neither copied
// nor moved.
class CProtectedFolderDescriptor {
 public:
  explicit CProtectedFolderDescriptor(FolderFullControl fullControl);
  CProtectedFolderDescriptor(const CProtectedFolderDescriptor&) = delete;
  CProtectedFolderDescriptor& operator=(const CProtectedFolderDescriptor&) = delete;

  // False when a step of building it failed; then it must not be used.
  bool IsBuilt() const { return m_fBuilt; }
  PSECURITY_DESCRIPTOR Descriptor() { return &m_descriptor; }
  PSID Owner() { return m_sidAdministrators.Get(); }
  PACL Dacl() { return reinterpret_cast<PACL>(m_abAcl); }

 private:
  // Room for the list's header and four entries with SIDs of any size.
  static constexpr DWORD kAclBytes = sizeof(ACL) + 4 * (sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE);

  bool Build(FolderFullControl fullControl);

  CSid m_sidSystem;
  CSid m_sidAdministrators;
  CSid m_sidTrustedInstaller;
  CSid m_sidUsers;
  alignas(DWORD) BYTE m_abAcl[kAclBytes];
  SECURITY_DESCRIPTOR m_descriptor;
  bool m_fBuilt;
};
