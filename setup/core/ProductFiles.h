// The names the setup gives what it puts into the install folder.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Written by the package's uninstaller step (NSIS's WriteUninstaller).
inline constexpr WCHAR kUninstallerName[] = L"Uninstall.exe";
// Where an upgrade keeps the installed copy until the new one runs: inside the install
// folder, so under its protection and on its volume.
inline constexpr WCHAR kKeptAsideFolderName[] = L"~TolmaricSetup.previous";
// The file that shows the folder can be written; it goes again when it is closed.
inline constexpr WCHAR kWriteProbeName[] = L"~TolmaricSetup.write-test";

// Every file the package writes into the install folder, in the order it writes them.
const std::vector<std::wstring>& ShippedFileNames();

// "<folder>\<name>".
std::wstring InFolder(const std::wstring& folder, const std::wstring& name);
