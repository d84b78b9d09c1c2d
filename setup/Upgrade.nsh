; An upgrade over an installed copy whose service the setup has stopped. Until the new
; copy's service runs, the core keeps the installed files aside (setup/core,
; InstalledCopy); when a later step fails, they are put back, the old copy's service is
; registered and started again by its own Tolmaric.exe -install, and the setup ends with
; the failure's exit code. So a failed upgrade never leaves the switch without its
; service. /D= into another folder than the installed copy's moves the copy: the old
; folder goes once the new service runs.
;
; Needs ShippedFiles.nsh, ProgramRun.nsh, the setup's core and, from the script,
; UNINSTALL_KEY, PROGRAM_SILENCE_MS and the function WriteUninstallEntry.

Var UpgradeStopped      ; 1 once the installed copy's service was stopped by this setup
Var UpgradeEntryWritten ; 1 once this setup has written the uninstall entry
Var OldFolder           ; the installed copy's folder
Var OldVersion          ; its entry's DisplayVersion
Var OldEntryExists      ; 1 when it had an entry
Var FailureText         ; the reason of a failure and its exit code, kept across the
Var FailureCode         ; rollback

; Right after the installed copy's service has stopped: notes where and what the
; installed copy is, and has the core keep its files in $INSTDIR aside. Pushes "kept", or
; why not (then nothing in the folder has changed).
Function KeepInstalledCopyAside
  StrCpy $UpgradeStopped 1
  StrCpy $UpgradeEntryWritten 0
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
  TolmaricSetupCore::KeepAside "$INSTDIR" "$OldFolder"
  Pop $0
  !insertmacro PrintDetails
  ${If} $OldFolder == ""
    StrCpy $OldFolder $INSTDIR
  ${EndIf}
  Push $0
FunctionEnd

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
  ; The setup works in the system folder since it wrote the files: a moved copy's new
  ; folder can go.
  SetOutPath "$SYSDIR"
  TolmaricSetupCore::RollBackFiles "$INSTDIR"
  Pop $0
  ${If} $0 != ""
    DetailPrint $0
  ${EndIf}

  ${If} $UpgradeEntryWritten = 1
    ${If} $OldEntryExists = 1
      ; The entry as the installed copy's setup wrote it: its folder, its files, its version.
      Push $INSTDIR
      StrCpy $INSTDIR $OldFolder
      Call WriteUninstallEntry
      Pop $INSTDIR
      WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" $OldVersion
      TolmaricSetupCore::RestoreCreatedFolders
      Pop $0
      Pop $1
      ${If} $0 <> 0
        DetailPrint $1
      ${EndIf}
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

; A failure during the work, after the installed copy's service was stopped: the
; reason in the details, the installed copy put back, a message box, then the end with
; the failure's code. Before an upgrade's stop (or with no installed copy) there is
; nothing to put back.
!macro FailAfterStop code text
  StrCpy $FailureText "${text}"
  StrCpy $FailureCode "${code}"
  DetailPrint $FailureText
  ${If} $UpgradeStopped = 1
    Call RollBackUpgrade
  ${EndIf}
  MessageBox MB_OK|MB_ICONSTOP $FailureText /SD IDOK
  SetErrorLevel $FailureCode
  Abort
!macroend
