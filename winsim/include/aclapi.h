// advapi32's security of objects by handle, as far as the uninstaller uses it.
#pragma once

#include <windows.h>

enum SE_OBJECT_TYPE { SE_UNKNOWN_OBJECT_TYPE = 0, SE_FILE_OBJECT = 1 };

extern "C" {

// Returns a Windows error code (ERROR_SUCCESS on success). The parts asked for point
// into *ppSecurityDescriptor, one block that the caller releases with LocalFree.
DWORD WINAPI GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE ObjectType, SECURITY_INFORMATION SecurityInfo,
                             PSID* ppsidOwner, PSID* ppsidGroup, PACL* ppDacl, PACL* ppSacl,
                             PSECURITY_DESCRIPTOR* ppSecurityDescriptor);
// Returns a Windows error code. The handle needs WRITE_OWNER to set the owner and
// WRITE_DAC to set the access list; PROTECTED_DACL_SECURITY_INFORMATION drops what the
// object inherited and stops further inheritance.
DWORD WINAPI SetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE ObjectType, SECURITY_INFORMATION SecurityInfo,
                             PSID psidOwner, PSID psidGroup, PACL pDacl, PACL pSacl);

}  // extern "C"
