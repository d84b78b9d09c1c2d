// The families of checks, each a list of behaviours run in order by RunAll.
#pragma once

namespace conformance {

void WaitChecks();
void DeviceIoChecks();
void RegistryChecks();
void SetupApiChecks();
void ServiceManagerChecks();
void PathAndShellChecks();
void FileSecurityChecks();
void FileSystemChecks();
void SetupCallChecks();
void ModuleLoadingChecks();

// Prepares the world, runs every family and prints the totals; the process's exit code.
int RunAll();

}  // namespace conformance
