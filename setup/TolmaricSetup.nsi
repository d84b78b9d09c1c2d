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
!include x64.nsh
!include "WindowsConstants.nsh"
!include "${PRODUCT_RULES}"
!include "ProgramStart.nsh"
!include "ProgramRun.nsh"

!define UNINSTALLER "Uninstall.exe"
!define WRITE_PROBE "~TolmaricSetup.write-test"
; Where an upgrade keeps the installed copy until the new one runs (Upgrade.nsh).
!define KEPT_ASIDE_FOLDER "~TolmaricSetup.previous"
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
; Tries, 250 ms apart, to delete a file that Windows still holds a little after the
; process that ran it has ended.
!define DELETE_POLLS 60
; Tries, a second apart, of the command interpreter that deletes Uninstall.exe once it has
; ended.
!define SELF_DELETE_TRIES 30

!include "InstallFolder.nsh"
!include "ShippedFiles.nsh"
!include "Upgrade.nsh"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
; An upgrade goes where the installed copy is, unless /D= says otherwise.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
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
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "Admin"
    !insertmacro RefuseToStart ${EXIT_NOT_ADMINISTRATOR} \
      "${PRODUCT} can be installed and removed only with administrator rights."
  ${EndIf}
!macroend

; Sets $0 to 1 when the text holds a '%', else to 0. The command interpreter expands
; %NAME% even inside quotation marks, so such a folder would let the deletion of the
; uninstallers (Morvathen.exe's and ours) name other files. Uses $8 and $9.
!macro FindPercent text
  StrCpy $0 0
  StrCpy $9 0
  ${Do}
    StrCpy $8 "${text}" 1 $9
    ${IfThen} $8 == "" ${|} ${ExitDo} ${|}
    ${If} $8 == "%"
      StrCpy $0 1
      ${ExitDo}
    ${EndIf}
    IntOp $9 $9 + 1
  ${Loop}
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
  ${IfNot} ${IsNativeAMD64}
    !insertmacro RefuseToStart ${EXIT_NOT_64_BIT} "${PRODUCT} needs 64-bit Windows on an x86-64 processor."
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

!insertmacro RunWithoutConsoleFunction ""

Section "-${PRODUCT}"
  ; A folder the product could not be removed from completely is not taken.
  TolmaricSetupCore::FolderPath "$INSTDIR"
  Pop $0
  Pop $1
  ${If} $0 <> 0
    !insertmacro FailWith $0 $1
  ${EndIf}
  !insertmacro NoteInstallFolder
  ; Only administrators can change the folder before anything is written into it.
  Call PrepareInstallFolder
  Pop $0
  Pop $1
  ${If} $0 <> 0
    !insertmacro FailWith $0 $1
  ${EndIf}
  ClearErrors
  FileOpen $0 "$INSTDIR\${WRITE_PROBE}" w
  ${If} ${Errors}
    !insertmacro FailWith ${EXIT_FOLDER_NOT_WRITABLE} "The folder $\"$INSTDIR$\" cannot be created or written."
  ${EndIf}
  FileClose $0
  Delete "$INSTDIR\${WRITE_PROBE}"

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
  StrCpy $UpgradeFilesWritten 1
  ClearErrors
  !insertmacro WriteShippedFiles
  ${If} ${Errors}
    !insertmacro FailAfterStop ${EXIT_FILES_NOT_WRITTEN} "The uninstaller could not be written to $\"$INSTDIR$\"."
  ${EndIf}
  ; The programs it runs from here on work in the system folder, not in the install
  ; folder, which a failed upgrade may have to take away again.
  SetOutPath "$SYSDIR"
  Call VerifyShippedFiles
  Pop $0
  ${If} $0 != "verified"
    !insertmacro FailAfterStop ${EXIT_FILES_NOT_WRITTEN} "A file was not written: $0."
  ${EndIf}
  ; Before the service, so that a copy whose service fails to install can still be removed.
  StrCpy $UpgradeEntryWritten 1
  ClearErrors
  Call WriteUninstallEntry
  ${If} ${Errors}
    !insertmacro FailAfterStop ${EXIT_FILES_NOT_WRITTEN} "The uninstall entry could not be written."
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
  ${If} $R9 = 1
    Call FinishUpgrade
  ${EndIf}
  Call ReleaseInstallFolder
SectionEnd

; ---- Uninstall.exe ----------------------------------------------------------------

!insertmacro RunWithoutConsoleFunction "un."

Function un.onInit
  !insertmacro StartSafely
  !insertmacro RequireAdministrator
  ${IfNot} ${FileExists} "$INSTDIR\Morvathen.exe"
  ${OrIfNot} ${FileExists} "$INSTDIR\${UNINSTALLER}"
    !insertmacro RefuseToStart ${EXIT_NOT_INSTALLED} "$\"$INSTDIR$\" holds no installed copy of ${PRODUCT}."
  ${EndIf}
FunctionEnd

; Deletes a file, trying again while Windows still holds it a little after the process
; that ran it has ended; the file may be left when the tries run out. Uses $9.
!macro DeleteWhenFree path
  StrCpy $9 0
  ${Do}
    Delete "${path}"
    ${IfNotThen} ${FileExists} "${path}" ${|} ${ExitDo} ${|}
    IntOp $9 $9 + 1
    ${IfThen} $9 > ${DELETE_POLLS} ${|} ${ExitDo} ${|}
    Sleep 250
  ${Loop}
!macroend

Section "Uninstall"
  ; No working folder inside the one that is to go, nor in the temporary folder, where
  ; users may put programs: Morvathen.exe and the command interpreters below start in the
  ; system folder.
  SetOutPath "$SYSDIR"

  ; Its process, so that Tolmaric.exe is deleted once the service that Morvathen.exe
  ; stops has ended.
  TolmaricSetupCore::HoldServiceProcess

  ; The service, the switch's driver packages, both uninstall keys, and Morvathen.exe's
  ; own file; its log stays in \Ulvo on the Windows drive. Silent, what it prints goes
  ; to a file of this program's own folder, which only shows whether it still prints.
  DetailPrint "Morvathen.exe removes the service, the driver packages and the uninstall entries."
  ${If} ${Silent}
    Push "$INSTDIR\Morvathen.exe"
    Push ""
    Push "$PLUGINSDIR\Morvathen.out"
    Push ${REMOVAL_SILENCE_MS}
    Call un.RunWithoutConsole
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

  ; Morvathen.exe has ended. It has a hidden command interpreter delete its file too;
  ; whichever comes first deletes it.
  !insertmacro DeleteWhenFree "$INSTDIR\Morvathen.exe"
  ${If} ${FileExists} "$INSTDIR\Morvathen.exe"
    !insertmacro FailWith ${EXIT_FILES_NOT_REMOVED} "$INSTDIR\Morvathen.exe could not be deleted."
  ${EndIf}
  ; Morvathen.exe's DIFxAPI, now that Morvathen.exe has ended.
  !insertmacro DeleteWhenFree "$INSTDIR\DIFXAPI.dll"
  ${If} ${FileExists} "$INSTDIR\DIFXAPI.dll"
    !insertmacro FailWith ${EXIT_FILES_NOT_REMOVED} "$INSTDIR\DIFXAPI.dll could not be deleted."
  ${EndIf}

  TolmaricSetupCore::ServiceGone
  Pop $0
  ${If} $0 != "gone"
    !insertmacro FailWith ${EXIT_SERVICE_STILL_REGISTERED} "The ${SERVICE_NAME} service was not removed: $0."
  ${EndIf}

  !insertmacro DeleteWhenFree "$INSTDIR\Tolmaric.exe"
  ${If} ${FileExists} "$INSTDIR\Tolmaric.exe"
    !insertmacro FailWith ${EXIT_FILES_NOT_REMOVED} "$INSTDIR\Tolmaric.exe could not be deleted."
  ${EndIf}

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

  ${If} $EXEDIR != $INSTDIR
    ; NSIS's copy in the temporary folder (Uninstall.exe started without _?=): the
    ; program in the install folder has ended or is about to. Nothing is deleted through
    ; a folder that has become a link.
    System::Call 'kernel32::GetFileAttributesW(w "$INSTDIR") i.r0'
    ${If} $0 <> -1
      IntOp $0 $0 & ${FILE_ATTRIBUTE_REPARSE_POINT}
      ${If} $0 <> 0
        !insertmacro FailWith ${EXIT_FILES_NOT_REMOVED} "$INSTDIR has become a link; nothing is deleted through it."
      ${EndIf}
    ${EndIf}
    !insertmacro DeleteWhenFree "$INSTDIR\${UNINSTALLER}"
    ${If} ${FileExists} "$INSTDIR\${UNINSTALLER}"
      !insertmacro FailWith ${EXIT_FILES_NOT_REMOVED} "$INSTDIR\${UNINSTALLER} could not be deleted."
    ${EndIf}
    RMDir "$INSTDIR"
  ${Else}
    ; This program runs from the folder, and Windows deletes no running program's file:
    ; a hidden command interpreter deletes it and then the folder once this process has
    ; ended, trying once a second. A folder that holds other files stays (rmdir without
    ; /s), and so does everything once the folder is no plain folder: before each try a
    ; second interpreter looks at the folder's attributes, which must begin with d (a
    ; folder; a missing one has none) and hold no l (a reparse point). The first
    ; interpreter expands a line's variables before it runs any of it, so it hands the
    ; attributes over in a variable that the second reads. The deletions take the folder's
    ; path from a variable, which keeps the command short; every program is named by its
    ; path in the system folder, and /d keeps AutoRun commands out.
    !insertmacro FindPercent $INSTDIR
    ${If} $0 = 1
      !insertmacro FailWith ${EXIT_FILES_NOT_REMOVED} \
        "$INSTDIR\${UNINSTALLER} is not deleted: the folder's path holds a '%'."
    ${EndIf}
    System::Call 'kernel32::SetEnvironmentVariableW(w "TOLMARIC_UNINSTALL_FOLDER", w "$INSTDIR")'
    System::Call 'kernel32::SetEnvironmentVariableW(w "TOLMARIC_FOLDER_ATTRIBUTES", p 0)'
    StrCpy $1 '"%TOLMARIC_UNINSTALL_FOLDER%\${UNINSTALLER}"'
    StrCpy $2 `(for %a in ("$INSTDIR") do set "TOLMARIC_FOLDER_ATTRIBUTES=x%~aax")`
    StrCpy $3 `"$SYSDIR\cmd.exe" /d /c if not "%TOLMARIC_FOLDER_ATTRIBUTES:~0,2%%TOLMARIC_FOLDER_ATTRIBUTES:l=%"=="xd%TOLMARIC_FOLDER_ATTRIBUTES%" exit 1`
    StrCpy $4 `del /f /q $1 2>nul & if exist $1 ("$SYSDIR\ping.exe" -n 2 127.0.0.1 >nul) else (rmdir "%TOLMARIC_UNINSTALL_FOLDER%" 2>nul & exit /b 0)`
    ClearErrors
    ExecShell "" "$SYSDIR\cmd.exe" `/d /c for /l %i in (1,1,${SELF_DELETE_TRIES}) do ($2 & $3 & if errorlevel 1 (exit /b 1) else ($4))` SW_HIDE
    ${If} ${Errors}
      !insertmacro FailWith ${EXIT_FILES_NOT_REMOVED} "The command interpreter that deletes $INSTDIR\${UNINSTALLER} did not start."
    ${EndIf}
  ${EndIf}
SectionEnd
