; TolmaricSetup.exe: installs, upgrades and (through the Uninstall.exe it writes into the
; install folder) removes the product, interactively or silently (/S). Built by the
; Windows build (setup/CMakeLists.txt) through make_package.py, which runs makensis and
; defines what the script needs (the check below names it): the version and names from the
; top CMakeLists.txt, the folder of the programs, the folder of the setup's own plug-in
; (the core that takes its decisions and makes its calls of Windows, setup/core), the
; product's rules that the build
; generates (PRODUCT_RULES: the service's name, its stop wait, what -install prints, the
; uninstall entry's key and the exit codes of ExitCodes.md) and the hashes of the files it
; ships (see ShippedFiles.nsh).
;
; The service is registered only by Tolmaric.exe -install, so that it is registered
; exactly as the program registers itself; Morvathen.exe, the product's uninstaller,
; takes it away again.

Unicode true
; The 64-bit stub: the product is 64-bit only, and so is Windows where it runs.
Target amd64-unicode
; Before anything that goes into the package.
SetCompressor /SOLID lzma

!ifndef VERSION | COMPANY | PRODUCT | PROGRAMS_DIR | OUTFILE | PRODUCT_RULES | PLUGINS_DIR
  !error "define VERSION, COMPANY, PRODUCT, PROGRAMS_DIR, OUTFILE, PRODUCT_RULES and PLUGINS_DIR (see the top of this file)"
!endif
; The setup's core (TolmaricSetupCore.dll): its decisions and its calls of Windows.
!addplugindir /amd64-unicode "${PLUGINS_DIR}"

; Authenticode signatures (cmake/Signing.cmake): makensis has SIGN_FILE sign the
; uninstaller before it is packed and the package once it is written.
!ifdef SIGN_FILE
  !uninstfinalize '"${SIGN_FILE}" "%1"' = 0
  !ifndef FIRST_PASS
    !finalize '"${SIGN_FILE}" "%1"' = 0
  !endif
!endif
; A copy of the uninstaller as packed, for make_package.py.
!ifdef UNINSTALLER_COPY
  !uninstfinalize 'cp "%1" "${UNINSTALLER_COPY}"' = 0
!endif

!include LogicLib.nsh
!include "${PRODUCT_RULES}"
!include "ProgramStart.nsh"
!include "ProgramRun.nsh"

!define UNINSTALLER "Uninstall.exe"
; Morvathen.exe prints at least once a second while it waits for the service; two
; minutes without a line means it hangs. A test package may be given a shorter time
; (make_package.py --removal-silence-ms), so that the rig can show the end of a hanging
; removal.
!ifdef TEST_BUILD & TEST_REMOVAL_SILENCE_MS
  !define REMOVAL_SILENCE_MS ${TEST_REMOVAL_SILENCE_MS}
!else
  !define REMOVAL_SILENCE_MS 120000
!endif
; -install and -remove return within seconds; they stop no running service here.
!define PROGRAM_SILENCE_MS 60000

; The lines a step of the core left for the details: their count on top, the first line
; next. Uses $8 and $9.
!macro PrintDetails
  Pop $9
  ${DoWhile} $9 > 0
    Pop $8
    DetailPrint $8
    IntOp $9 $9 - 1
  ${Loop}
!macroend

; A step of the core that leaves its exit code on top and its text below it: a failure
; ends the run with them. Uses $0 and $1.
!macro FailOnCoreOutcome
  Pop $0
  Pop $1
  ${If} $0 <> 0
    !insertmacro FailWith $0 $1
  ${EndIf}
!macroend

!include "ShippedFiles.nsh"
!include "Upgrade.nsh"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${DEFAULT_FOLDER_NAME}"
; An upgrade goes where the installed copy is, unless /D= says otherwise.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
XPStyle on ; the manifest's Common-Controls 6 dependency: COMCTL32.dll from the system, never from beside the stub
; No time stamps of the build machine in the package, so that two builds of one commit
; give the same bytes; the files get the time they are installed.
SetDateSave off
; A file that cannot be written (its program still running) is skipped without asking,
; and without the error flag: VerifyShippedFiles (ShippedFiles.nsh) finds it and the
; section fails with its exit code.
SetOverwrite try
AllowSkipFiles off
ShowInstDetails show
ShowUninstDetails show
BrandingText "${COMPANY} ${PRODUCT} ${VERSION}${PACKAGE_NOTE}"

; The same keys as the programs' version information, which has no copyright line
; either; makensis warns about that one missing key.
!pragma warning disable 9100
VIProductVersion "${VERSION}"
VIFileVersion "${VERSION}"
VIAddVersionKey /LANG=1033 "CompanyName" "${COMPANY}"
VIAddVersionKey /LANG=1033 "FileDescription" "Setup of the radio switch service${PACKAGE_NOTE}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "InternalName" "${PACKAGE_NAME}"
VIAddVersionKey /LANG=1033 "OriginalFilename" "${PACKAGE_NAME}.exe"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
!ifdef TEST_BUILD
  VIAddVersionKey /LANG=1033 "PrivateBuild" "Test build: ships the Wine rig's stand-in DIFXAPI.dll; not for release"
!endif

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; A refusal before anything has changed: the reason in a message box (when silent, only
; the exit code), then the end.
!macro RefuseToStart code text
  MessageBox MB_OK|MB_ICONSTOP "${text}" /SD IDOK
  SetErrorLevel ${code}
  Quit
!macroend

; A failure during the work: the reason in the details and a message box, then the end.
!macro FailWith code text
  DetailPrint "${text}"
  MessageBox MB_OK|MB_ICONSTOP "${text}" /SD IDOK
  SetErrorLevel ${code}
  Abort
!macroend

!macro RequireAdministrator
  TolmaricSetupCore::IsAdministrator
  Pop $0
  ${If} $0 != 1
    !insertmacro RefuseToStart ${EXIT_NOT_ADMINISTRATOR} \
      "${PRODUCT} can be installed and removed only with administrator rights."
  ${EndIf}
!macroend

; NSIS falls back to the default folder, without a word, when the folder given with /D=
; is not a valid path, and overlooks a /D= in quotation marks: the core refuses both.
Function CheckRequestedFolder
  TolmaricSetupCore::FolderOption "$INSTDIR"
  Pop $0
  Pop $1
  ${If} $0 <> 0
    !insertmacro RefuseToStart $0 $1
  ${EndIf}
FunctionEnd

Function .onInit
  !insertmacro StartSafely
  !insertmacro RequireAdministrator
  TolmaricSetupCore::IsNativeAmd64
  Pop $0
  ${If} $0 != 1
    !insertmacro RefuseToStart ${EXIT_NOT_64_BIT} "${PRODUCT} needs 64-bit Windows on an x86-64 processor."
  ${EndIf}
  ; One product at a time: the Windows Installer package's copy is removed with msiexec.
  TolmaricSetupCore::WindowsInstallerCopy
  Pop $0
  ${If} $0 != ""
    !insertmacro RefuseToStart ${EXIT_WINDOWS_INSTALLER_COPY} \
      "${PRODUCT} is installed on this machine by its Windows Installer package (product code $0). Remove that copy (msiexec /x $0) before running this setup."
  ${EndIf}
  Call CheckRequestedFolder
FunctionEnd

; Adds the size of a file of the install folder to $1 (bytes); a file that cannot be read
; adds nothing. Leaves the error flag clear.
!macro AddFileSize name
  ClearErrors
  FileOpen $0 "$INSTDIR\${name}" r
  ${IfNot} ${Errors}
    FileSeek $0 0 END $2
    FileClose $0
    IntOp $1 $1 + $2
  ${EndIf}
!macroend

; What Apps & features shows and runs, and how a management tool finds the installed
; version (DisplayVersion). Both uninstall commands run Uninstall.exe in its folder
; (_?=), so that whoever runs them waits for the removal and gets its exit code. The
; sizes come first: the error flag that the caller looks at afterwards is then the
; registry writes' alone.
Function WriteUninstallEntry
  StrCpy $1 0
  !insertmacro AddFileSize "Tolmaric.exe"
  !insertmacro AddFileSize "Morvathen.exe"
  !insertmacro AddFileSize "DIFXAPI.dll"
  !insertmacro AddFileSize "${UNINSTALLER}"
  IntOp $1 $1 + 1023
  IntOp $1 $1 / 1024
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${UNINSTALLER},0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}" _?=$INSTDIR'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S _?=$INSTDIR'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $1
FunctionEnd

Section "-${PRODUCT}"
  ; A folder the product could not be removed from again completely is not taken.
  TolmaricSetupCore::FolderPath "$INSTDIR"
  !insertmacro FailOnCoreOutcome
  ; Only administrators can change the folder, or one on its way, before anything is
  ; written into it; the core holds it so until the install is done (when the install
  ; fails on the way, the process ends, which lets it go).
  TolmaricSetupCore::PrepareFolder "$INSTDIR"
  !insertmacro FailOnCoreOutcome
  ; A copy that an upgrade cut short kept aside: what the folder lacks comes back from it,
  ; whatever else is installed; the rest goes once the new service runs.
  TolmaricSetupCore::SettleLeftover "$INSTDIR"
  Pop $0
  Pop $1
  !insertmacro PrintDetails
  ${If} $0 <> 0
    !insertmacro FailWith $0 $1
  ${EndIf}

  ; An installed copy (an upgrade, or the same version again): its service must have
  ; stopped and its process ended before its files can be replaced.
  TolmaricSetupCore::StopService
  Pop $0
  ${If} $0 == "absent"
    StrCpy $R9 0
  ${ElseIf} $0 == "stopped"
    DetailPrint "The installed ${SERVICE_NAME} service is stopped."
    StrCpy $R9 1
  ${Else}
    !insertmacro FailWith ${EXIT_SERVICE_DID_NOT_STOP} "The installed ${SERVICE_NAME} service did not stop: $0."
  ${EndIf}

  ; From here on an upgrade that fails puts the installed copy back (Upgrade.nsh).
  ${If} $R9 = 1
    Call KeepInstalledCopyAside
    Pop $0
    ${If} $0 != "kept"
      !insertmacro FailAfterStop ${EXIT_FILES_NOT_WRITTEN} "The installed files could not be kept aside: $0."
    ${EndIf}
  ${EndIf}

  SetOutPath "$INSTDIR"
  ClearErrors
  !insertmacro WriteShippedFiles
  ${If} ${Errors}
    !insertmacro FailAfterStop ${EXIT_FILES_NOT_WRITTEN} "The uninstaller could not be written to $\"$INSTDIR$\"."
  ${EndIf}
  ; The programs it runs from here on work in the system folder, not in the install
  ; folder, which a failed upgrade may have to take away again.
  SetOutPath "$SYSDIR"
  !insertmacro VerifyShippedFiles
  Pop $0
  Pop $1
  ${If} $0 <> 0
    !insertmacro FailAfterStop $0 $1
  ${EndIf}
  ; Before the service, so that a copy whose service fails to install can still be removed.
  StrCpy $UpgradeEntryWritten 1
  ClearErrors
  Call WriteUninstallEntry
  ${If} ${Errors}
    !insertmacro FailAfterStop ${EXIT_FILES_NOT_WRITTEN} "The uninstall entry could not be written."
  ${EndIf}
  ; And beside it, for the entry's removal, the folders this setup made on the way.
  TolmaricSetupCore::RecordCreatedFolders
  Pop $0
  Pop $1
  ${If} $0 <> 0
    !insertmacro FailAfterStop $0 $1
  ${EndIf}

  ; The old registration goes, so that the new one is exactly what -install registers,
  ; with the new program's path.
  ${If} $R9 = 1
    !insertmacro RunTolmaricOption $INSTDIR -remove
    TolmaricSetupCore::ServiceGone
    Pop $0
    ${If} $0 != "gone"
      !insertmacro FailAfterStop ${EXIT_SERVICE_NOT_REMOVED} \
        "The installed ${SERVICE_NAME} service could not be removed: $0."
    ${EndIf}
  ${EndIf}

  ; Installed means: -install ended with 0, and the service is registered for the new
  ; program and RUNNING. Where the details show what -install printed, its line must also
  ; say so; it prints that line only once the service is registered and started.
  !insertmacro RunTolmaricOption $INSTDIR -install
  ${IfNot} ${Silent}
    !insertmacro PrintedLine $2 $1 $3
    ${If} $2 S!= "${SERVICE_INSTALLED_LINE}"
      !insertmacro FailAfterStop ${EXIT_INSTALL_FAILED} "Tolmaric.exe -install failed: $1"
    ${EndIf}
  ${EndIf}
  ${If} $0 == "timeout"
    !insertmacro FailAfterStop ${EXIT_INSTALL_FAILED} \
      "Tolmaric.exe -install failed: it did not end within ${PROGRAM_SILENCE_MS} ms."
  ${ElseIf} $0 != 0
    !insertmacro FailAfterStop ${EXIT_INSTALL_FAILED} "Tolmaric.exe -install failed: it ended with $0."
  ${EndIf}
  TolmaricSetupCore::ServiceRunningFrom "$INSTDIR\Tolmaric.exe"
  Pop $2
  ${If} $2 != "running"
    !insertmacro FailAfterStop ${EXIT_INSTALL_FAILED} "Tolmaric.exe -install failed: $2."
  ${EndIf}
  ; Now that the new service runs, what was kept aside goes (a leftover of an upgrade cut
  ; short too), and after a move to another folder so does the old copy.
  TolmaricSetupCore::FinishInstall "$INSTDIR"
  !insertmacro PrintDetails
  TolmaricSetupCore::ReleaseFolder
SectionEnd

; ---- Uninstall.exe ----------------------------------------------------------------

Function un.onInit
  !insertmacro StartSafely
  !insertmacro RequireAdministrator
  ${IfNot} ${FileExists} "$INSTDIR\Morvathen.exe"
  ${OrIfNot} ${FileExists} "$INSTDIR\${UNINSTALLER}"
    !insertmacro RefuseToStart ${EXIT_NOT_INSTALLED} "$\"$INSTDIR$\" holds no installed copy of ${PRODUCT}."
  ${EndIf}
FunctionEnd

Section "Uninstall"
  ; No working folder inside the one that is to go, nor in the temporary folder, where
  ; users may put programs: Morvathen.exe and the command interpreters below start in the
  ; system folder.
  SetOutPath "$SYSDIR"

  ; Nothing is run from the folder or deleted in it while somebody else could change it,
  ; or a folder on its way; the core holds it from here on.
  TolmaricSetupCore::HoldFolderForRemoval "$INSTDIR"
  !insertmacro FailOnCoreOutcome

  ; Its process, so that Tolmaric.exe is deleted once the service that Morvathen.exe
  ; stops has ended.
  TolmaricSetupCore::HoldServiceProcess

  ; The service, the switch's driver packages, both uninstall keys, and Morvathen.exe's
  ; own file; its log stays in its folder on the Windows drive. Silent, what it prints goes
  ; to a file of this program's own folder, which only shows whether it still prints.
  DetailPrint "Morvathen.exe removes the service, the driver packages and the uninstall entries."
  ${If} ${Silent}
    TolmaricSetupCore::RunProgram "$INSTDIR\Morvathen.exe" "" "$PLUGINSDIR\Morvathen.out" ${REMOVAL_SILENCE_MS}
    Pop $0
  ${Else}
    ; Morvathen.exe prints 8-bit text: /MBCS keeps nsExec from taking a short line for UTF-16.
    nsExec::ExecToLog /MBCS /TIMEOUT=${REMOVAL_SILENCE_MS} '"$INSTDIR\Morvathen.exe"'
    Pop $0
  ${EndIf}
  ${If} $0 == 0
    TolmaricSetupCore::WaitForServiceProcess
  ${Else}
    TolmaricSetupCore::ReleaseServiceProcess
  ${EndIf}
  ${If} $0 == "timeout"
    !insertmacro FailWith ${EXIT_REMOVAL_TIMED_OUT} "Morvathen.exe did not end."
  ${ElseIf} $0 != 0
    !insertmacro FailWith ${EXIT_REMOVAL_FAILED} "Morvathen.exe failed ($0)."
  ${EndIf}

  ; Morvathen.exe has ended (it has a hidden command interpreter delete its file too;
  ; whichever comes first deletes it), and with it its DIFxAPI.
  TolmaricSetupCore::DeleteRemoverFiles "$INSTDIR"
  !insertmacro FailOnCoreOutcome

  TolmaricSetupCore::ServiceGone
  Pop $0
  ${If} $0 != "gone"
    !insertmacro FailWith ${EXIT_SERVICE_STILL_REGISTERED} "The ${SERVICE_NAME} service was not removed: $0."
  ${EndIf}

  ; Tolmaric.exe, now that its service is gone, and whatever an upgrade cut short kept
  ; aside: nothing of the product stays beside this program.
  TolmaricSetupCore::DeleteServiceFiles "$INSTDIR"
  !insertmacro FailOnCoreOutcome

  ; Morvathen.exe deletes the entry; one that it could not delete goes here. The
  ; driver's own key is not this package's.
  ClearErrors
  EnumRegKey $0 HKLM "${UNINSTALL_KEY}" 0
  ${IfNot} ${Errors}
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
    ${If} ${Errors}
      !insertmacro FailWith ${EXIT_FILES_NOT_REMOVED} "The uninstall entry HKLM\${UNINSTALL_KEY} could not be deleted."
    ${EndIf}
  ${EndIf}

  ; This program's own file and the folder, with the folders the setup made on the way:
  ; at once when this is NSIS's copy from the temporary folder (Uninstall.exe started
  ; without _?=), else by a hidden command interpreter once this process has ended.
  TolmaricSetupCore::DeleteUninstaller "$INSTDIR" "$EXEDIR"
  !insertmacro FailOnCoreOutcome
SectionEnd
