#include "UninstallFolder.h"

#include <algorithm>
#include <vector>

#include "InstallFolder.h"
#include "ProductFiles.h"
#include "ProductRules.h"
#include "ResourceHolders.h"
#include "SetupText.h"

namespace {

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool DeleteWhenFree(const std::wstring& path) {
  for (DWORD dwTry = 0;; ++dwTry) {
    DeleteFileW(path.c_str());
    if (!Exists(path)) return true;
    if (dwTry == kDeletePolls) return false;
    Sleep(kDeletePollMs);
  }
}

SetupOutcome NotRemoved(const std::wstring& path) {
  return SetupOutcome::Failure(EXIT_FILES_NOT_REMOVED, path + L" could not be deleted.");
}

std::wstring SystemFolder() {
  WCHAR szFolder[MAX_PATH] = {};
  UINT cch = GetSystemDirectoryW(szFolder, MAX_PATH);
  return cch != 0 && cch < MAX_PATH ? std::wstring(szFolder, cch) : std::wstring();
}

}  // namespace

SetupOutcome HoldInstallFolderForRemoval(CFolderGuard& guard, const std::wstring& folder) {
  FolderVerdict verdict = guard.Hold(folder.c_str());
  if (verdict.Ok()) return SetupOutcome::Success();
  return SetupOutcome::Failure(EXIT_FOLDER_NOT_SAFE, DescribeFolderVerdict(verdict) + L" Nothing is deleted.");
}

SetupOutcome DeleteInstalledFiles(const std::wstring& folder, const std::vector<std::wstring>& names) {
  for (const std::wstring& name : names) {
    const std::wstring path = InFolder(folder, name);
    if (name == kKeptAsideFolderName) {
      if (!Exists(path)) continue;
      const std::vector<std::wstring>& kept = ShippedFileNames();
      auto stays = std::find_if(kept.begin(), kept.end(),
                                [&path](const std::wstring& name) { return !DeleteWhenFree(InFolder(path, name)); });
      if (stays != kept.end()) return NotRemoved(InFolder(path, *stays));
      if (!RemoveDirectoryW(path.c_str()) && Exists(path)) return NotRemoved(path);
      continue;
    }
    if (!DeleteWhenFree(path)) return NotRemoved(path);
  }
  return SetupOutcome::Success();
}

std::wstring SelfDeleteCommandLine(const std::wstring& systemFolder, const std::wstring& folder,
                                   const std::vector<std::wstring>& createdFolders) {
  const std::wstring cmd = L"\"" + systemFolder + L"\\cmd.exe\" /d /v:off /c ";
  const std::wstring uninstaller = Quoted(InFolder(folder, kUninstallerName));
  const std::wstring attributes = kAttributesVariable;
  const std::wstring readAttributes = L"(for %a in (" + Quoted(folder) + L") do set \"" + attributes + L"=x%~aax\")";
  const std::wstring check =
      cmd + L"if not \"%" + attributes + L":~0,2%%" + attributes + L":l=%\"==\"xd%" + attributes + L"%\" exit 1";
  std::wstring removeFolders = L"rmdir " + Quoted(folder) + L" 2>nul";
  for (const std::wstring& created : createdFolders) removeFolders += L" & rmdir " + Quoted(created) + L" 2>nul";
  const std::wstring tryOnce = L"del /f /q " + uninstaller + L" 2>nul & if exist " + uninstaller + L" (\"" +
                               systemFolder + L"\\ping.exe\" -n 2 127.0.0.1 >nul) else (" + removeFolders +
                               L" & exit /b 0)";
  return cmd + L"for /l %i in (1,1," + std::to_wstring(kSelfDeleteTries) + L") do (" + readAttributes + L" & " + check +
         L" & if errorlevel 1 (exit /b 1) else (" + tryOnce + L"))";
}

SetupOutcome DeleteUninstaller(CFolderGuard& guard, const std::wstring& folder, bool fRunsFromFolder,
                               const std::vector<CreatedFolder>& created) {
  SetupOutcome held = HoldInstallFolderForRemoval(guard, folder);
  if (!held.Succeeded()) return held;
  const std::vector<std::wstring> removable = RemovableCreatedFolders(created, folder);
  const std::wstring uninstaller = InFolder(folder, kUninstallerName);

  if (!fRunsFromFolder) {
    // NSIS's copy of this program runs elsewhere: the one in the folder has ended or is
    // about to.
    if (!DeleteWhenFree(uninstaller)) return NotRemoved(uninstaller);
    guard.Release();
    if (RemoveDirectoryW(folder.c_str())) {
      for (const std::wstring& path : removable) RemoveDirectoryW(path.c_str());
    }
    return SetupOutcome::Success();
  }

  // This program runs from the folder, and Windows deletes no running program's file.
  // The interpreter expands %NAME% even inside quotation marks: a folder whose path holds
  // a '%' (which no setup of the product takes) is not handed to it.
  if (folder.find(L'%') != std::wstring::npos) {
    return SetupOutcome::Failure(EXIT_FILES_NOT_REMOVED,
                                 uninstaller + L" is not deleted: the folder's path holds a '%'.");
  }
  const std::wstring systemFolder = SystemFolder();
  if (systemFolder.empty() ||
      (!SetEnvironmentVariableW(kAttributesVariable, nullptr) && GetLastError() != ERROR_ENVVAR_NOT_FOUND)) {
    return SetupOutcome::Failure(EXIT_FILES_NOT_REMOVED,
                                 L"The command interpreter that deletes " + uninstaller + L" did not start.");
  }
  const std::wstring interpreter = systemFolder + L"\\cmd.exe";
  std::wstring line = SelfDeleteCommandLine(systemFolder, folder, removable);
  std::vector<WCHAR> commandLine(line.begin(), line.end());
  commandLine.push_back(L'\0');
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION info = {};
  if (!CreateProcessW(interpreter.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      systemFolder.c_str(), &startup, &info)) {
    return SetupOutcome::Failure(EXIT_FILES_NOT_REMOVED, L"The command interpreter that deletes " + uninstaller +
                                                             L" did not start (error " + Decimal(GetLastError()) +
                                                             L").");
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return SetupOutcome::Success();
}
