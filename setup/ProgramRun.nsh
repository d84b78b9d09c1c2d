; The product's programs as the setup and Uninstall.exe start them. Where nobody sees the
; details (a silent run), what a program prints tells nothing that its exit code and a
; query of the service do not: the core then runs it without a console of its own (no
; window on the desktop, no console host process to start), its standard streams on the
; null device or on a file, and waits on its process, which ends the moment the process
; does (setup/core, ProgramRun). Where the details are shown, nsExec still captures the
; output into them.
;
; Needs LogicLib and the setup's core; RunTolmaricOption needs PROGRAM_SILENCE_MS from the
; script.

; Runs "<folder>\Tolmaric.exe" <option> (-install or -remove) for the setup and waits for it,
; at most PROGRAM_SILENCE_MS without output. Sets $0 to its exit code, "timeout" or
; "error". Shown, its output goes into the details and into $1; silent, it is not captured
; and $1 is empty.
!macro RunTolmaricOption folder option
  ${If} ${Silent}
    TolmaricSetupCore::RunProgram "${folder}\Tolmaric.exe" "${option}" "" ${PROGRAM_SILENCE_MS}
    Pop $0
    StrCpy $1 ""
  ${Else}
    ; Tolmaric.exe prints 8-bit text: /MBCS keeps nsExec from taking a short line for UTF-16.
    nsExec::ExecToStack /MBCS /TIMEOUT=${PROGRAM_SILENCE_MS} '"${folder}\Tolmaric.exe" ${option}'
    Pop $0
    Pop $1
    DetailPrint "Tolmaric.exe ${option}: $1"
  ${EndIf}
!macroend

; Sets `line` to what a program printed (`output`, as RunTolmaricOption gives it in $1)
; without the line end that ends it ("\r\n" from the C runtime of the programs, or a bare
; "\n"), for a comparison with the line the program prints; `scratch` is overwritten.
!macro PrintedLine line output scratch
  StrCpy ${line} "${output}"
  ${Do}
    StrCpy ${scratch} ${line} 1 -1
    ${If} ${scratch} != "$\r"
    ${AndIf} ${scratch} != "$\n"
      ${ExitDo}
    ${EndIf}
    StrCpy ${line} ${line} -1
  ${Loop}
!macroend
