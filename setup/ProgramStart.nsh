; What the setup and Uninstall.exe do first, before they use a plug-in or start a program.
; Both run elevated, and as SYSTEM when a management tool runs them; then their
; temporary folder is C:\Windows\Temp, where every user may create files and folders,
; also inside the folders that others make there.
; - Their working folder is the system folder: a program started by its bare name, or a
;   library looked for in the working folder, cannot be one that a user put there.
; - NSIS unpacks its plug-in DLLs (the setup's core, nsExec) into $PLUGINSDIR and loads
;   them from there; by default that is a new folder in the temporary folder. It is made
;   in the 64-bit program files folder instead, where only administrators and the
;   system may create anything; NSIS deletes it when the program ends. Where it cannot be
;   made there (not run elevated: the program then refuses to go on), NSIS makes its own.
!macro StartSafely
  SetOutPath "$SYSDIR"
  ClearErrors
  GetTempFileName $0 "$PROGRAMFILES64"
  ${IfNot} ${Errors}
    Delete $0
    ClearErrors
    CreateDirectory $0
    ${IfNot} ${Errors}
      UnsafeStrCpy $PLUGINSDIR $0
    ${EndIf}
  ${EndIf}
!macroend
