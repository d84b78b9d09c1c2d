// Registers a reference service as the product registers itself (own process, no error
// control, the dependency on WlanSvc, LocalSystem, the path in quotes), so that the
// service manager does for its start what it does for the product's; only the start type
// differs: started on demand, by the benchmark alone.
#pragma once

#include <string>

// Throws RigFailure when the service cannot be registered.
void RegisterReferenceService(const std::wstring &name, const std::wstring &programPath);
