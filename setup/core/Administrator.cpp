#include "Administrator.h"

#include <windows.h>

#include "WellKnownSid.h"

bool RunsAsAdministrator() {
  CSid administrators = AdministratorsSid();
  BOOL fMember = FALSE;
  return administrators.IsValid() && CheckTokenMembership(nullptr, administrators.Get(), &fMember) && fMember;
}
