; An upgrade over an installed copy whose service the setup has stopped. Until the new
; copy's service runs, the installed files are kept aside; when a later step fails,
; they are put back, the old copy's service is registered and started again by its own
; Tolmaric.exe -install, and the setup ends with the failure's exit code. So a failed
; upgrade never leaves the switch without its service.
;
; The kept-aside copy lives in the install folder itself (KEPT_ASIDE_FOLDER): a move on
; the same volume, which also works for a program whose image is still mapped, and a
; folder that inherits the install folder's protection, so only those who can change
; the installed programs can change what would be put back. A file that cannot be moved
; is copied instead. A folder left by an upgrade that was cut short is put back first.
;
; /D= into another folder than the installed copy's: the old folder's files are left
; alone until the new copy's service runs; then they go, and so does that folder when
; nothing else is in it (a file still in use goes at the next restart). On a failure
; the new folder's files go and the old copy starts again from its own folder. Moving
; is allowed rather than refused because a deployment that names a folder expects the
; product there afterwards, and removing the old copy first would take the switch's
; driver packages with it (Morvathen.exe).
;
; Needs WindowsConstants.nsh, ShippedFiles.nsh, ProgramRun.nsh, the setup's core and,
; from the script, KEPT_ASIDE_FOLDER, UNINSTALL_KEY, PROGRAM_SILENCE_MS and the functions
; WriteUninstallEntry and RunWithoutConsole.

Var UpgradeStopped      ; 1 once the installed copy's service was stopped by this setup
Var UpgradeFilesWritten ; 1 once this setup has begun to write files into $INSTDIR
Var UpgradeEntryWritten ; 1 once this setup has written the uninstall entry
Var OldFolder           ; the installed copy's folder
Var OldVersion          ; its entry's DisplayVersion
Var OldEntryExists      ; 1 when it had an entry
Var UpgradeMovesFolder  ; 1 when $INSTDIR is another folder than $OldFolder
Var InstallFolderCreated ; 1 when this setup created $INSTDIR
Var RestoreProblems     ; what could not be put back, for the details
Var FailureText         ; the reason of a failure, kept across the rollback

; Before the install folder is created: whether it is there already.
!macro NoteInstallFolder
  StrCpy $InstallFolderCreated 1
  ${If} ${FileExists} "$INSTDIR\*.*"
    StrCpy $InstallFolderCreated 0
  ${EndIf}
!macroend

; Pushes "same" when both paths (pushed first and second) name one existing folder
; (same volume and file index: another spelling, a short name or a link to it still
; counts as the same), else "other".
Function CompareFolders
  Exch $R0 ; second path, then the result
  Exch
  Exch $R1 ; first path
  Push $R2 ; first handle
  Push $R3 ; second handle
  Push $R4 ; information buffer
  Push $R5 ; volume of the first
  Push $R6 ; index of the first (high, low)
  Push $R7 ; call result
  Push $R8 ; volume, index of the second
  Push $R9
  StrCpy $R4 0
  System::Call 'kernel32::CreateFileW(w R1, i 0, i ${FILE_SHARE_ALL}, p 0, i ${OPEN_EXISTING}, \
                i ${FILE_FLAG_BACKUP_SEMANTICS}, p 0) p.R2'
  System::Call 'kernel32::CreateFileW(w R0, i 0, i ${FILE_SHARE_ALL}, p 0, i ${OPEN_EXISTING}, \
                i ${FILE_FLAG_BACKUP_SEMANTICS}, p 0) p.R3'
  StrCpy $R0 "other"
  ${If} $R2 P<> -1
  ${AndIf} $R3 P<> -1
    System::Alloc ${BY_HANDLE_FILE_INFORMATION_SIZE}
    Pop $R4
    System::Call 'kernel32::GetFileInformationByHandle(p R2, p R4) i.R7'
    ${If} $R7 <> 0
      System::Call '*$R4(i, i, i, i, i, i, i, i .R5, i, i, i, i .R6, i .R9)'
      StrCpy $R6 "$R6:$R9"
      System::Call 'kernel32::GetFileInformationByHandle(p R3, p R4) i.R7'
      ${If} $R7 <> 0
        System::Call '*$R4(i, i, i, i, i, i, i, i .R8, i, i, i, i .R7, i .R9)'
        ${If} $R5 = $R8
        ${AndIf} $R6 == "$R7:$R9"
          StrCpy $R0 "same"
        ${EndIf}
      ${EndIf}
    ${EndIf}
    System::Free $R4
  ${EndIf}
  ${If} $R2 P<> -1
    System::Call 'kernel32::CloseHandle(p R2)'
  ${EndIf}
  ${If} $R3 P<> -1
    System::Call 'kernel32::CloseHandle(p R3)'
  ${EndIf}
  Pop $R9
  Pop $R8
  Pop $R7
  Pop $R6
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Exch $R0
FunctionEnd

; A leftover of an upgrade that was cut short: what is missing in the install folder
; comes back from it, the rest of it goes.
!macro PutBackLeftover name
  ${If} ${FileExists} "$INSTDIR\${KEPT_ASIDE_FOLDER}\${name}"
    ${IfNot} ${FileExists} "$INSTDIR\${name}"
      Rename "$INSTDIR\${KEPT_ASIDE_FOLDER}\${name}" "$INSTDIR\${name}"
    ${EndIf}
    Delete "$INSTDIR\${KEPT_ASIDE_FOLDER}\${name}"
  ${EndIf}
!macroend

; Moves one installed file aside, or copies it when it cannot be moved; jumps to
; keep_failed with the reason in $1 when neither works.
!macro KeepFileAside name
  ${If} ${FileExists} "$INSTDIR\${name}"
    ClearErrors
    Rename "$INSTDIR\${name}" "$INSTDIR\${KEPT_ASIDE_FOLDER}\${name}"
    ${If} ${Errors}
      System::Call 'kernel32::CopyFileW(w "$INSTDIR\${name}", w "$INSTDIR\${KEPT_ASIDE_FOLDER}\${name}", i 1) i.r0'
      ${If} $0 = 0
        StrCpy $1 "$INSTDIR\${name} can be neither moved nor copied aside"
        Goto keep_failed
      ${EndIf}
      DetailPrint "$INSTDIR\${name} cannot be moved; a copy of it is kept aside."
    ${EndIf}
  ${EndIf}
!macroend

; Undoes KeepFileAside for one file.
!macro UndoKeepFileAside name
  ${If} ${FileExists} "$INSTDIR\${KEPT_ASIDE_FOLDER}\${name}"
    ${If} ${FileExists} "$INSTDIR\${name}"
      Delete "$INSTDIR\${KEPT_ASIDE_FOLDER}\${name}" ; a copy
    ${Else}
      Rename "$INSTDIR\${KEPT_ASIDE_FOLDER}\${name}" "$INSTDIR\${name}"
    ${EndIf}
  ${EndIf}
!macroend

; Right after the installed copy's service has stopped: notes where and what the
; installed copy is, and keeps its files in $INSTDIR aside. Pushes "kept", or why not
; (then nothing in the folder has changed).
Function KeepInstalledCopyAside
  StrCpy $UpgradeStopped 1
  StrCpy $UpgradeFilesWritten 0
  StrCpy $UpgradeEntryWritten 0
  StrCpy $RestoreProblems ""
  ClearErrors
  EnumRegKey $0 HKLM "${UNINSTALL_KEY}" 0
  ${If} ${Errors}
    StrCpy $OldEntryExists 0
    StrCpy $OldFolder ""
    StrCpy $OldVersion ""
  ${Else}
    StrCpy $OldEntryExists 1
    ReadRegStr $OldFolder HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ReadRegStr $OldVersion HKLM "${UNINSTALL_KEY}" "DisplayVersion"
  ${EndIf}
  StrCpy $UpgradeMovesFolder 0
  ${If} $OldFolder == ""
    StrCpy $OldFolder $INSTDIR
  ${Else}
    Push $OldFolder
    Push $INSTDIR
    Call CompareFolders
    Pop $0
    ${If} $0 != "same"
      StrCpy $UpgradeMovesFolder 1
      DetailPrint "The installed copy in $OldFolder moves to $INSTDIR."
    ${EndIf}
  ${EndIf}

  ${If} ${FileExists} "$INSTDIR\${KEPT_ASIDE_FOLDER}\*.*"
    DetailPrint "$INSTDIR\${KEPT_ASIDE_FOLDER} is left from an upgrade that did not end: what is missing comes back."
    !insertmacro ForEachShippedFile PutBackLeftover
    RMDir "$INSTDIR\${KEPT_ASIDE_FOLDER}"
    ${If} ${FileExists} "$INSTDIR\${KEPT_ASIDE_FOLDER}\*.*"
      Push "$INSTDIR\${KEPT_ASIDE_FOLDER} holds other files"
      Return
    ${EndIf}
  ${EndIf}
  ClearErrors
  CreateDirectory "$INSTDIR\${KEPT_ASIDE_FOLDER}"
  ${IfNot} ${FileExists} "$INSTDIR\${KEPT_ASIDE_FOLDER}\*.*"
    Push "$INSTDIR\${KEPT_ASIDE_FOLDER} cannot be created"
    Return
  ${EndIf}
  !insertmacro ForEachShippedFile KeepFileAside
  Push "kept"
  Return

  keep_failed:
  !insertmacro ForEachShippedFile UndoKeepFileAside
  RMDir "$INSTDIR\${KEPT_ASIDE_FOLDER}"
  Push $1
FunctionEnd

; Puts one kept file back in place of what this setup wrote there, or takes away the
; file this setup wrote where the installed copy had none.
!macro PutBackKeptFile name
  ${If} ${FileExists} "$INSTDIR\${KEPT_ASIDE_FOLDER}\${name}"
    Push "$INSTDIR\${KEPT_ASIDE_FOLDER}\${name}"
    Call FileSha256
    Pop $1
    Push "$INSTDIR\${name}"
    Call FileSha256
    Pop $0
    ${If} $0 == $1
    ${AndIf} $1 != ""
      ; Never replaced (or only copied aside): the installed file is in place.
      Delete "$INSTDIR\${KEPT_ASIDE_FOLDER}\${name}"
    ${Else}
      Delete "$INSTDIR\${name}"
      ClearErrors
      Rename "$INSTDIR\${KEPT_ASIDE_FOLDER}\${name}" "$INSTDIR\${name}"
      ${If} ${Errors}
        System::Call 'kernel32::CopyFileW(w "$INSTDIR\${KEPT_ASIDE_FOLDER}\${name}", w "$INSTDIR\${name}", i 0) i.r0'
        Push "$INSTDIR\${name}"
        Call FileSha256
        Pop $0
        ${If} $0 == $1
          Delete "$INSTDIR\${KEPT_ASIDE_FOLDER}\${name}"
        ${Else}
          StrCpy $RestoreProblems "$RestoreProblems ${name}"
        ${EndIf}
      ${EndIf}
    ${EndIf}
  ${ElseIf} $UpgradeFilesWritten = 1
    Delete "$INSTDIR\${name}"
    ${If} ${FileExists} "$INSTDIR\${name}"
      StrCpy $RestoreProblems "$RestoreProblems ${name}"
    ${EndIf}
  ${EndIf}
!macroend

; After a failure past the stop: the installed copy back as it was, its service
; registered and started again by its own program. What cannot be put back is said in
; the details; the setup's exit code stays the failure's.
Function RollBackUpgrade
  DetailPrint "The installed copy is put back."
  ; A service that the new copy may have registered and started.
  TolmaricSetupCore::StopService
  Pop $0
  ${If} $0 != "absent"
  ${AndIf} $0 != "stopped"
    DetailPrint "The new ${SERVICE_NAME} service did not stop: $0."
  ${EndIf}
  !insertmacro ForEachShippedFile PutBackKeptFile
  RMDir "$INSTDIR\${KEPT_ASIDE_FOLDER}"
  ${If} $UpgradeMovesFolder = 1
  ${AndIf} $InstallFolderCreated = 1
    ; The setup holds the folder it made with no delete sharing (InstallFolder.nsh), and
    ; works in it since it wrote the files there: both let go of it first.
    SetOutPath "$SYSDIR"
    Call ReleaseInstallFolder
    RMDir "$INSTDIR"
  ${EndIf}
  ${If} $RestoreProblems != ""
    DetailPrint "Not put back:$RestoreProblems (the installed copy's files stay in $INSTDIR\${KEPT_ASIDE_FOLDER})."
  ${EndIf}

  ${If} $UpgradeEntryWritten = 1
    ${If} $OldEntryExists = 1
      ; The entry as the installed copy's setup wrote it: its folder, its files, its version.
      Push $INSTDIR
      StrCpy $INSTDIR $OldFolder
      Call WriteUninstallEntry
      Pop $INSTDIR
      WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" $OldVersion
    ${Else}
      DeleteRegKey HKLM "${UNINSTALL_KEY}"
    ${EndIf}
  ${EndIf}

  ${IfNot} ${FileExists} "$OldFolder\Tolmaric.exe"
    DetailPrint "The installed ${SERVICE_NAME} service cannot be started again: $OldFolder\Tolmaric.exe is missing."
    Return
  ${EndIf}
  ; Whatever registration there is now goes; the installed program registers itself
  ; again exactly as it did when it was installed.
  !insertmacro RunTolmaricOption $OldFolder -remove
  TolmaricSetupCore::ServiceGone
  Pop $0
  ${If} $0 != "gone"
    DetailPrint "The ${SERVICE_NAME} service cannot be registered again: $0."
    Return
  ${EndIf}
  ; It runs again as the install tells it (TolmaricSetup.nsi): -install ended with 0, the
  ; service runs from the old program, and, where the details show it, -install said so.
  !insertmacro RunTolmaricOption $OldFolder -install
  !insertmacro PrintedLine $2 $1 $3
  ${If} $0 != 0
    StrCpy $3 "Tolmaric.exe -install ended with $0"
  ${ElseIf} ${Silent}
  ${OrIf} $2 S== "${SERVICE_INSTALLED_LINE}"
    TolmaricSetupCore::ServiceRunningFrom "$OldFolder\Tolmaric.exe"
    Pop $3
  ${Else}
    StrCpy $3 "Tolmaric.exe -install printed $\"$1$\""
  ${EndIf}
  ${If} $3 == "running"
    DetailPrint "The installed copy runs again."
  ${Else}
    DetailPrint "The installed ${SERVICE_NAME} service did not start again: $3."
  ${EndIf}
FunctionEnd

!macro DropKeptFile name
  Delete /REBOOTOK "$INSTDIR\${KEPT_ASIDE_FOLDER}\${name}"
!macroend

!macro DeleteOldFile name
  Delete /REBOOTOK "$OldFolder\${name}"
  Delete /REBOOTOK "$OldFolder\${KEPT_ASIDE_FOLDER}\${name}"
!macroend

; Once the new copy's service runs: the kept-aside files go, and after a move to
; another folder so do the old folder's files and, when nothing else is in it, the
; folder. A file still in use goes at the next restart.
Function FinishUpgrade
  !insertmacro ForEachShippedFile DropKeptFile
  RMDir /REBOOTOK "$INSTDIR\${KEPT_ASIDE_FOLDER}"
  ${If} $UpgradeMovesFolder <> 1
    Return
  ${EndIf}
  ${IfNot} ${FileExists} "$OldFolder\*.*"
    Return
  ${EndIf}
  ; A folder that has become a link since the install is not followed.
  System::Call 'kernel32::GetFileAttributesW(w "$OldFolder") i.r0'
  IntOp $0 $0 & ${FILE_ATTRIBUTE_REPARSE_POINT}
  ${If} $0 <> 0
    DetailPrint "$OldFolder is a link now: the old copy's files there are left."
    Return
  ${EndIf}
  !insertmacro ForEachShippedFile DeleteOldFile
  RMDir /REBOOTOK "$OldFolder\${KEPT_ASIDE_FOLDER}"
  RMDir /REBOOTOK "$OldFolder"
  DetailPrint "The old copy in $OldFolder is removed."
FunctionEnd

; A failure during the work, after the installed copy's service was stopped: the
; reason in the details, the installed copy put back, a message box, then the end with
; the failure's code. Before an upgrade's stop (or with no installed copy) there is
; nothing to put back.
!macro FailAfterStop code text
  StrCpy $FailureText "${text}"
  DetailPrint $FailureText
  ${If} $UpgradeStopped = 1
    Call RollBackUpgrade
  ${EndIf}
  MessageBox MB_OK|MB_ICONSTOP $FailureText /SD IDOK
  SetErrorLevel ${code}
  Abort
!macroend
