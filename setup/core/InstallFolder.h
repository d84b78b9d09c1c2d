// The install folder, made or taken over so that only administrators can change it, and
// held so, before the first file is written into it: the service runs from it as
// LocalSystem and the uninstaller runs from it elevated, so whoever may change the
// folder, or one on its way, may change what they run.
#pragma once

#include <string>

#include "FolderGuard.h"
#include "SetupOutcome.h"

// The exit code and the text of a refusal of the folder guard.
SetupOutcome OutcomeOfVerdict(const FolderVerdict& verdict);

// What the setup may find in the install folder: the product's files as the setup leaves
// them, its write test, and the copy an upgrade that was cut short kept aside.
FolderContents InstallFolderContents();

// The guard takes the folder (the folders on its way checked, missing ones created with
// the protected descriptor), lists it, gives it the descriptor through its handle,
// lists it again (a file made in between is seen) and writes a test file into it, which
// goes when it is closed. The guard holds the folder from then on.
SetupOutcome PrepareInstallFolder(CFolderGuard& guard, const std::wstring& folder);
