; The product's programs as the setup and Uninstall.exe start them. Where nobody sees the
; details (a silent run), what a program prints tells nothing that its exit code and a
; query of the service do not: it then runs without a console of its own (no window on the
; desktop, no console host process to start), its standard streams on the null device
; or on a file, and the wait is on its process, which ends the moment the process does.
; Where the details are shown, nsExec still captures the output into them.
;
; Needs LogicLib, WindowsConstants.nsh and the System plug-in; RunTolmaricOption needs
; PROGRAM_SILENCE_MS from the script.

!define GENERIC_WRITE 0x40000000
!define CREATE_NEW 1
!define FILE_ATTRIBUTE_TEMPORARY 0x100
!define FILE_FLAG_DELETE_ON_CLOSE 0x04000000
!define DETACHED_PROCESS 0x00000008
!define STARTF_USESTDHANDLES 0x00000100
!define WAIT_TIMEOUT 258
; STARTUPINFOW and PROCESS_INFORMATION as the System plug-in lays them out (packed, so
; with the padding of the 64-bit layout written out).
!define STARTUPINFOW_SIZE 104
; How often the output file is looked at while the program runs.
!define OUTPUT_LOOK_MS 1000
; A program ended for its silence has this long to be gone.
!define ENDED_PROGRAM_EXIT_MS 5000

; Runs a program by its path, with no console and no search for it, in the system folder,
; and waits for it. Pushes, as nsExec does, the program's exit code, or "timeout" when it
; wrote nothing for the given time and was ended, or "error" when it could not be started.
; Stack in, pushed in this order: the program's path, its arguments, a file for what it
; prints ("" for the null device, where the time bounds the whole run) and the time in ms.
; The file is made anew (never one that is there already) and goes once the program and
; this function have closed it.
!macro RunWithoutConsoleFunction un
Function ${un}RunWithoutConsole
  System::Store "s"
  Pop $4 ; silence allowed, ms
  Pop $3 ; output file
  Pop $2 ; arguments
  Pop $1 ; program
  StrCpy $0 "error"
  ; The one handle the program inherits on purpose: its standard output and error.
  System::Call '*(i ${SECURITY_ATTRIBUTES_SIZE}, i 0, p 0, i 1, i 0) p.r9'
  ${If} $3 == ""
    System::Call 'kernel32::CreateFileW(w "NUL", i ${GENERIC_WRITE}, i ${FILE_SHARE_ALL}, p r9, i ${OPEN_EXISTING}, \
                  i 0, p 0) p.r5'
  ${Else}
    System::Call 'kernel32::CreateFileW(w r3, i ${GENERIC_WRITE}|${FILE_READ_ATTRIBUTES}, i ${FILE_SHARE_ALL}, p r9, \
                  i ${CREATE_NEW}, i ${FILE_ATTRIBUTE_TEMPORARY}|${FILE_FLAG_DELETE_ON_CLOSE}, p 0) p.r5'
  ${EndIf}
  System::Free $9
  ${If} $5 P= -1
    Goto done
  ${EndIf}

  System::Call '*(i ${STARTUPINFOW_SIZE}, i 0, p 0, p 0, p 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0, \
                i ${STARTF_USESTDHANDLES}, &i2 0, &i2 0, i 0, p 0, p 0, p r5, p r5) p.r6'
  System::Call '*(p 0, p 0, i 0, i 0) p.r7'
  StrCpy $8 '"$1"'
  ${If} $2 != ""
    StrCpy $8 '"$1" $2'
  ${EndIf}
  System::Call 'kernel32::CreateProcessW(w r1, w r8, p 0, p 0, i 1, i ${DETACHED_PROCESS}, p 0, w "$SYSDIR", \
                p r6, p r7) i.r8'
  ${If} $8 <> 0
    System::Call '*$7(p .r8, p .r9)'
    System::Call 'kernel32::CloseHandle(p r9)'
    ; Without an output file nothing resets the time: one wait bounds the whole run.
    StrCpy $R0 $4
    ${If} $3 != ""
      StrCpy $R0 ${OUTPUT_LOOK_MS}
    ${EndIf}
    StrCpy $R1 0 ; output size last seen
    StrCpy $R2 0 ; ms without output
    ${Do}
      System::Call 'kernel32::WaitForSingleObject(p r8, i R0) i.R3'
      ${If} $R3 = 0
        System::Call 'kernel32::GetExitCodeProcess(p r8, *i .R4) i.R5'
        ${IfThen} $R5 <> 0 ${|} StrCpy $0 $R4 ${|}
        ${ExitDo}
      ${EndIf}
      ${If} $R3 = ${WAIT_TIMEOUT}
        System::Call 'kernel32::GetFileSizeEx(p r5, *l .R4) i.R5'
        ${If} $R5 <> 0
        ${AndIf} $R4 != $R1
          StrCpy $R1 $R4
          StrCpy $R2 0
        ${Else}
          IntOp $R2 $R2 + $R0
        ${EndIf}
        ${IfThen} $R2 < $4 ${|} ${Continue} ${|}
        StrCpy $0 "timeout"
      ${EndIf}
      ; Silent for too long (or the wait itself failed): the program is ended, as nsExec
      ; ends one, and the caller goes on once it is gone.
      System::Call 'kernel32::TerminateProcess(p r8, i 1)'
      System::Call 'kernel32::WaitForSingleObject(p r8, i ${ENDED_PROGRAM_EXIT_MS})'
      ${ExitDo}
    ${Loop}
    System::Call 'kernel32::CloseHandle(p r8)'
  ${EndIf}
  System::Free $7
  System::Free $6
  System::Call 'kernel32::CloseHandle(p r5)'

  done:
  Push $0
  System::Store "l"
FunctionEnd
!macroend

; Runs "<folder>\Tolmaric.exe" <option> (-install or -remove) for the setup and waits for it,
; at most PROGRAM_SILENCE_MS without output. Sets $0 to its exit code, "timeout" or
; "error". Shown, its output goes into the details and into $1; silent, it is not captured
; and $1 is empty.
!macro RunTolmaricOption folder option
  ${If} ${Silent}
    Push "${folder}\Tolmaric.exe"
    Push "${option}"
    Push ""
    Push ${PROGRAM_SILENCE_MS}
    Call RunWithoutConsole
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
