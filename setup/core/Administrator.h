// Whether the setup or Uninstall.exe runs with administrator rights: its token holds the
// Administrators group enabled (an administrator whom UAC has not elevated holds it for
// denying only, and so does not).
#pragma once

bool RunsAsAdministrator();
