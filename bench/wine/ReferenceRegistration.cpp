/*
 * Opens the service manager with only the rights to connect and create, then creates the service
 * entry; each result goes to rig::Check with the name of its call.
 */
#include "ReferenceRegistration.h"

#include <windows.h>

#include "ResourceHolders.h"
#include "RigFailure.h"

void RegisterReferenceService(const std::wstring &name, const std::wstring &programPath) {
  ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
  rig::Check(manager.valid(), L"OpenSCManagerW");
  std::wstring command = L"\"" + programPath + L"\"";
  // The dependency list must end in two nulls: the written one and the literal's own.
  ServiceHandle service(CreateServiceW(manager.get(), name.c_str(), name.c_str(), SERVICE_QUERY_STATUS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
                                       command.c_str(), nullptr, nullptr, L"WlanSvc\0", L"LocalSystem", nullptr));
  rig::Check(service.valid(), L"CreateServiceW " + name);
}
