#include "InstallFolder.h"

#include "ProductFiles.h"
#include "ProductRules.h"
#include "SetupText.h"

SetupOutcome OutcomeOfVerdict(const FolderVerdict& verdict) {
  DWORD dwCode;
  switch (verdict.fault) {
    case FolderFault::kNone:
      return SetupOutcome::Success();
    case FolderFault::kNotUsable:
      dwCode = EXIT_FOLDER_NOT_USABLE;
      break;
    case FolderFault::kLink:
      dwCode = EXIT_FOLDER_LINKED;
      break;
    case FolderFault::kForeignOwner:
      dwCode = EXIT_FOLDER_FOREIGN_OWNER;
      break;
    case FolderFault::kForeignRights:
    case FolderFault::kForeignDeleteChild:
      dwCode = EXIT_FOLDER_OPEN_TO_OTHERS;
      break;
    case FolderFault::kForeignItem:
      dwCode = EXIT_FOLDER_FOREIGN_FILES;
      break;
    case FolderFault::kNotAFolder:
    case FolderFault::kNotCreated:
      dwCode = EXIT_FOLDER_NOT_WRITABLE;
      break;
    case FolderFault::kNotOpened:
    case FolderFault::kNotChecked:
    case FolderFault::kNotSecured:
    case FolderFault::kNotListed:
    default:
      dwCode = EXIT_FOLDER_NOT_SECURED;
      break;
  }
  return SetupOutcome::Failure(dwCode, DescribeFolderVerdict(verdict));
}

FolderContents InstallFolderContents() {
  FolderContents contents;
  contents.productFiles = ShippedFileNames();
  contents.productFiles.push_back(kWriteProbeName);
  contents.keptAsideFolder = kKeptAsideFolderName;
  return contents;
}

SetupOutcome PrepareInstallFolder(CFolderGuard& guard, const std::wstring& folder) {
  const FolderContents contents = InstallFolderContents();
  FolderVerdict verdict = guard.Take(folder.c_str());
  if (verdict.Ok()) verdict = guard.CheckContents(contents);
  if (verdict.Ok()) verdict = guard.Secure();
  if (verdict.Ok()) verdict = guard.CheckContents(contents);
  if (!verdict.Ok()) {
    guard.Release();
    return OutcomeOfVerdict(verdict);
  }
  FileHandle probe(CreateFileW(InFolder(folder, kWriteProbeName).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (!probe) {
    guard.Release();
    return SetupOutcome::Failure(EXIT_FOLDER_NOT_WRITABLE,
                                 L"The folder " + Quoted(folder) + L" cannot be created or written.");
  }
  return SetupOutcome::Success();
}
