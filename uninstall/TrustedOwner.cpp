// Comparing an owner with the trusted accounts and the process's own.
#include "TrustedOwner.h"

#include "ResourceHolders.h"
#include "WellKnownSid.h"

namespace {

bool IsProcessUser(PSID pOwner) {
  KernelHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return false;
  // A TOKEN_USER is followed by its SID in the same buffer.
  alignas(TOKEN_USER) BYTE abTokenUser[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD cbReturned = 0;
  if (!GetTokenInformation(token.get(), TokenUser, abTokenUser, sizeof(abTokenUser), &cbReturned)) return false;
  return EqualSid(pOwner, reinterpret_cast<TOKEN_USER*>(abTokenUser)->User.Sid) != FALSE;
}

}  // namespace

bool IsTrustedOwner(PSID pOwner) {
  if (pOwner == nullptr || !IsValidSid(pOwner)) return false;
  CSid trusted[] = {LocalSystemSid(), AdministratorsSid(), TrustedInstallerSid()};
  for (CSid& sid : trusted) {
    if (EqualSid(pOwner, sid.Get())) return true;
  }
  return IsProcessUser(pOwner);
}
