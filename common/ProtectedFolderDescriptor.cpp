// Building the protected folder descriptor from explicit entries.
#include "ProtectedFolderDescriptor.h"

namespace {

// Entries that the folder passes on to the files and folders created in it.
const DWORD kInheritedByContents = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

}  // namespace

CProtectedFolderDescriptor::CProtectedFolderDescriptor(FolderFullControl fullControl)
    : m_sidSystem(LocalSystemSid()),
      m_sidAdministrators(AdministratorsSid()),
      m_sidTrustedInstaller(TrustedInstallerSid()),
      m_sidUsers(UsersSid()),
      m_abAcl{},
      m_descriptor{},
      m_fBuilt(Build(fullControl)) {}

bool CProtectedFolderDescriptor::Build(FolderFullControl fullControl) {
  PACL pAcl = Dacl();
  const bool fTrustedInstaller = fullControl == FolderFullControl::kSystemAdministratorsAndTrustedInstaller;
  return m_sidSystem.IsValid() && m_sidAdministrators.IsValid() && m_sidTrustedInstaller.IsValid() &&
         m_sidUsers.IsValid() && InitializeAcl(pAcl, kAclBytes, ACL_REVISION) &&
         AddAccessAllowedAceEx(pAcl, ACL_REVISION, kInheritedByContents, FILE_ALL_ACCESS, m_sidSystem.Get()) &&
         AddAccessAllowedAceEx(pAcl, ACL_REVISION, kInheritedByContents, FILE_ALL_ACCESS, m_sidAdministrators.Get()) &&
         (!fTrustedInstaller || AddAccessAllowedAceEx(pAcl, ACL_REVISION, kInheritedByContents, FILE_ALL_ACCESS,
                                                      m_sidTrustedInstaller.Get())) &&
         AddAccessAllowedAceEx(pAcl, ACL_REVISION, kInheritedByContents, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE,
                               m_sidUsers.Get()) &&
         InitializeSecurityDescriptor(&m_descriptor, SECURITY_DESCRIPTOR_REVISION) &&
         SetSecurityDescriptorOwner(&m_descriptor, m_sidAdministrators.Get(), FALSE) &&
         SetSecurityDescriptorDacl(&m_descriptor, TRUE, pAcl, FALSE) &&
         SetSecurityDescriptorControl(&m_descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
}
