// What the Services console shows of the service and what the service manager does
// when its process dies: the description and the recovery actions.
#pragma once

#include <windows.h>

// SERVICE_DESCRIPTION_TEXT, the one sentence the Services console shows for the service.
#include "ProductRules.h"

// Sets the description on a service handle opened with SERVICE_CHANGE_CONFIG. A failure
// is printed as one line; the caller goes on.
void SetServiceDescription(SC_HANDLE hService);

// Restart after 60 s on the first and the second failure, nothing on the third, the
// count reset after a day without one. Only a process that ends without reporting
// SERVICE_STOPPED counts as a failure: a service that stops itself with exit code 0
// stays stopped. Needs SERVICE_CHANGE_CONFIG and SERVICE_START on the handle. A failure
// is printed as one line; the caller goes on.
void SetServiceRecovery(SC_HANDLE hService);
