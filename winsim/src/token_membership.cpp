// Whether the calling thread's token holds a group: its user and its groups, as the
// access check sees them (a token's deny-only groups, which UAC leaves an administrator
// that is not elevated, are not modelled: such a token is a standard user's here).
#include <windows.h>

#include <algorithm>

#include "file_objects.h"
#include "internal.h"
#include "security_records.h"

using namespace winsim::detail;

extern "C" {

BOOL WINAPI CheckTokenMembership(HANDLE TokenHandle, PSID SidToCheck, PBOOL IsMember) {
  if (auto e = Enter("CheckTokenMembership")) {
    SetLastError(*e);
    return FALSE;
  }
  if (TokenHandle != nullptr) {
    RecordFault("CheckTokenMembership with a token handle, which winsim does not model");
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (SidToCheck == nullptr || IsMember == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string sid = SidText(SidToCheck);
  if (sid.empty()) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  const winsim::security::Token token = CallerToken();
  *IsMember = (token.user == sid || std::find(token.groups.begin(), token.groups.end(), sid) != token.groups.end())
                  ? TRUE
                  : FALSE;
  return TRUE;
}

}  // extern "C"
