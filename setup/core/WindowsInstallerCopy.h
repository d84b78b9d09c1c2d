// The product's Windows Installer package (Tolmaric.msi) and the setup package are one
// product each, into the same folder under the same service: the setup refuses a machine
// where the package's copy is installed, found by the package's fixed UpgradeCode.
#pragma once

#include <string>

// The ProductCode ("{...}") of a product of the package's UpgradeCode installed for the
// machine (a copy that a user installed for themselves does not count), or ""
// when there is none, or when Windows Installer cannot be asked (no msi.dll in the system
// folder, no MsiEnumRelatedProductsW in it): a machine without it has no such copy.
std::wstring InstalledWindowsInstallerCopy();
