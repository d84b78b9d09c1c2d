; The installed Tolmaric service as the service manager sees it (advapi32, called through
; the System plug-in): stopping it before its files are replaced, waiting until a removed
; one has left the database and until an installed one runs, and holding the process of
; the running one. Every wait is bounded. The service's name and its stop wait are the
; product's rules (ProductRules.nsh, which the build generates).

!define SC_MANAGER_CONNECT 0x0001
!define SERVICE_QUERY_CONFIG 0x0001
!define SERVICE_QUERY_STATUS 0x0004
!define SERVICE_STOP 0x0020
!define SERVICE_CONTROL_STOP 1
!define SC_STATUS_PROCESS_INFO 0
!define SERVICE_STATUS_PROCESS_SIZE 36
!define ERROR_SERVICE_DOES_NOT_EXIST 1060
!define SYNCHRONIZE 0x00100000

!define SERVICE_STOPPED 1
!define SERVICE_START_PENDING 2
!define SERVICE_STOP_PENDING 3
!define SERVICE_RUNNING 4
!define SERVICE_CONTINUE_PENDING 5
!define SERVICE_PAUSE_PENDING 6

!define SERVICE_POLL_MS 250
; The stop wait each for a start or stop already under way to end and for the stop we
; ask for: the service manager itself gives a service about 20 s, and Tolmaric stops in
; well under one.
!define /math SERVICE_STOP_WAIT_MS ${SERVICE_STOP_WAIT_S} * 1000
!define /math SERVICE_STOP_POLLS ${SERVICE_STOP_WAIT_MS} / ${SERVICE_POLL_MS}
; The process reports STOPPED before it returns from its dispatcher and ends.
!define SERVICE_PROCESS_EXIT_S 15
!define /math SERVICE_PROCESS_EXIT_MS ${SERVICE_PROCESS_EXIT_S} * 1000
; A deleted service leaves the database once the last handle to it is closed.
!define SERVICE_GONE_WAIT_S 10
!define /math SERVICE_GONE_WAIT_MS ${SERVICE_GONE_WAIT_S} * 1000
!define /math SERVICE_GONE_POLLS ${SERVICE_GONE_WAIT_MS} / ${SERVICE_POLL_MS}
; A service that StartServiceW has started reports RUNNING within its start-up, which
; for Tolmaric takes milliseconds: looked at every 5 ms, for at most the start wait.
!define SERVICE_START_POLL_MS 5
!define SERVICE_START_WAIT_S 30
!define /math SERVICE_START_WAIT_MS ${SERVICE_START_WAIT_S} * 1000
!define /math SERVICE_START_POLLS ${SERVICE_START_WAIT_MS} / ${SERVICE_START_POLL_MS}
; QUERY_SERVICE_CONFIGW with its strings: never more than 8 KiB.
!define SERVICE_CONFIG_SIZE 8192

; Reads the state and process id of the service open in $R1 through the buffer in $R2
; into $R3 and $R4; $R3 is 0 when the query fails.
!macro QueryServiceProcess
  System::Call 'advapi32::QueryServiceStatusEx(p R1, i ${SC_STATUS_PROCESS_INFO}, p R2, \
                i ${SERVICE_STATUS_PROCESS_SIZE}, *i) i.R3'
  ${If} $R3 <> 0
    System::Call '*$R2(i, i.R3, i, i, i, i, i, i.R4, i)'
  ${EndIf}
!macroend

; Jumps to `pending` while the state in $R3 is one on the way to another.
!macro IfStatePending pending
  ${If} $R3 = ${SERVICE_START_PENDING}
  ${OrIf} $R3 = ${SERVICE_STOP_PENDING}
  ${OrIf} $R3 = ${SERVICE_CONTINUE_PENDING}
  ${OrIf} $R3 = ${SERVICE_PAUSE_PENDING}
    Goto ${pending}
  ${EndIf}
!macroend

; Brings a registered service to a stop: first waits for a start or stop under way to
; end (a starting service, like the service manager, takes no stop request), then asks a
; running one to stop, waits for STOPPED and for its process to end. Pushes "absent" when
; no such service is registered, "stopped" when it is stopped, or else why it is not.
Function StopInstalledService
  Push $R0 ; service manager
  Push $R1 ; service
  Push $R2 ; status buffer
  Push $R3 ; state
  Push $R4 ; process id of the last query
  Push $R5 ; poll count, error code, wait result
  Push $R6 ; result
  Push $R7 ; last process id seen
  Push $R8 ; process handle
  StrCpy $R1 0
  StrCpy $R2 0
  StrCpy $R7 0

  System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i ${SC_MANAGER_CONNECT}) p.R0 ?e'
  Pop $R5
  ${If} $R0 P= 0
    StrCpy $R6 "the service manager cannot be opened (error $R5)"
    Goto done
  ${EndIf}
  System::Call 'advapi32::OpenServiceW(p R0, w "${SERVICE_NAME}", i ${SERVICE_QUERY_STATUS}|${SERVICE_STOP}) p.R1 ?e'
  Pop $R5
  ${If} $R1 P= 0
    ${If} $R5 = ${ERROR_SERVICE_DOES_NOT_EXIST}
      StrCpy $R6 "absent"
    ${Else}
      StrCpy $R6 "the service cannot be opened (error $R5)"
    ${EndIf}
    Goto done
  ${EndIf}
  System::Alloc ${SERVICE_STATUS_PROCESS_SIZE}
  Pop $R2

  StrCpy $R5 0
  settle:
    !insertmacro QueryServiceProcess
    ${If} $R4 <> 0
      StrCpy $R7 $R4
    ${EndIf}
    !insertmacro IfStatePending settling
    Goto settled
  settling:
    IntOp $R5 $R5 + 1
    ${If} $R5 > ${SERVICE_STOP_POLLS}
      StrCpy $R6 "it is still starting or stopping after ${SERVICE_STOP_WAIT_S} s (state $R3)"
      Goto done
    ${EndIf}
    Sleep ${SERVICE_POLL_MS}
    Goto settle
  settled:

  ${If} $R3 = 0
    StrCpy $R6 "its state cannot be read"
    Goto done
  ${EndIf}
  ${If} $R3 <> ${SERVICE_STOPPED}
    ; Running or paused. A refused request shows as a stop that never comes.
    System::Call 'advapi32::ControlService(p R1, i ${SERVICE_CONTROL_STOP}, p R2) i'
    ${For} $R5 1 ${SERVICE_STOP_POLLS}
      Sleep ${SERVICE_POLL_MS}
      !insertmacro QueryServiceProcess
      ${If} $R4 <> 0
        StrCpy $R7 $R4
      ${EndIf}
      ${IfThen} $R3 = ${SERVICE_STOPPED} ${|} ${ExitFor} ${|}
    ${Next}
    ${If} $R3 <> ${SERVICE_STOPPED}
      StrCpy $R6 "it did not stop within ${SERVICE_STOP_WAIT_S} s (state $R3)"
      Goto done
    ${EndIf}
  ${EndIf}

  StrCpy $R6 "stopped"
  ${If} $R7 <> 0
    ; A process that has ended already cannot be opened any more.
    System::Call 'kernel32::OpenProcess(i ${SYNCHRONIZE}, i 0, i R7) p.R8'
    ${If} $R8 P<> 0
      System::Call 'kernel32::WaitForSingleObject(p R8, i ${SERVICE_PROCESS_EXIT_MS}) i.R5'
      System::Call 'kernel32::CloseHandle(p R8)'
      ${If} $R5 <> 0
        StrCpy $R6 "its process $R7 did not end within ${SERVICE_PROCESS_EXIT_S} s"
      ${EndIf}
    ${EndIf}
  ${EndIf}

  done:
  ${If} $R2 P<> 0
    System::Free $R2
  ${EndIf}
  ${If} $R1 P<> 0
    System::Call 'advapi32::CloseServiceHandle(p R1)'
  ${EndIf}
  ${If} $R0 P<> 0
    System::Call 'advapi32::CloseServiceHandle(p R0)'
  ${EndIf}
  Pop $R8
  Pop $R7
  Exch $R6 ; the result on top, $R6 restored
  Exch
  Pop $R5
  Exch
  Pop $R4
  Exch
  Pop $R3
  Exch
  Pop $R2
  Exch
  Pop $R1
  Exch
  Pop $R0
FunctionEnd

; Waits until no service of the name is registered. Pushes "gone", or else why not.
!macro WaitServiceGoneFunction un
Function ${un}WaitServiceGone
  Push $R0 ; service manager
  Push $R1 ; service
  Push $R2 ; error code
  Push $R3 ; poll count
  Push $R4 ; result
  System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i ${SC_MANAGER_CONNECT}) p.R0 ?e'
  Pop $R2
  ${If} $R0 P= 0
    StrCpy $R4 "the service manager cannot be opened (error $R2)"
  ${Else}
    StrCpy $R4 "it is still registered after ${SERVICE_GONE_WAIT_S} s"
    ${For} $R3 1 ${SERVICE_GONE_POLLS}
      System::Call 'advapi32::OpenServiceW(p R0, w "${SERVICE_NAME}", i ${SERVICE_QUERY_STATUS}) p.R1 ?e'
      Pop $R2
      ${If} $R1 P= 0
        ${If} $R2 = ${ERROR_SERVICE_DOES_NOT_EXIST}
          StrCpy $R4 "gone"
        ${Else}
          StrCpy $R4 "the service cannot be opened (error $R2)"
        ${EndIf}
        ${ExitFor}
      ${EndIf}
      System::Call 'advapi32::CloseServiceHandle(p R1)'
      Sleep ${SERVICE_POLL_MS}
    ${Next}
    System::Call 'advapi32::CloseServiceHandle(p R0)'
  ${EndIf}
  Exch $R4 ; the result on top, $R4 restored
  Exch
  Pop $R3
  Exch
  Pop $R2
  Exch
  Pop $R1
  Exch
  Pop $R0
FunctionEnd
!macroend

; What tells that -install did its work: the service is registered for the program given
; (its path in quotation marks, as -install registers itself) and RUNNING; one still
; starting is waited for. Stack: the program's path in; "running" out, or else why not.
Function WaitServiceRunningFrom
  System::Store "s"
  Pop $9 ; program
  StrCpy $1 0
  StrCpy $2 0
  System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i ${SC_MANAGER_CONNECT}) p.r0 ?e'
  Pop $5
  ${If} $0 P= 0
    StrCpy $8 "the service manager cannot be opened (error $5)"
    Goto done
  ${EndIf}
  System::Call 'advapi32::OpenServiceW(p r0, w "${SERVICE_NAME}", i ${SERVICE_QUERY_STATUS}|${SERVICE_QUERY_CONFIG}) \
                p.r1 ?e'
  Pop $5
  ${If} $1 P= 0
    ${If} $5 = ${ERROR_SERVICE_DOES_NOT_EXIST}
      StrCpy $8 "the ${SERVICE_NAME} service is not registered"
    ${Else}
      StrCpy $8 "the ${SERVICE_NAME} service cannot be opened (error $5)"
    ${EndIf}
    Goto done
  ${EndIf}
  System::Alloc ${SERVICE_CONFIG_SIZE}
  Pop $2
  System::Call 'advapi32::QueryServiceConfigW(p r1, p r2, i ${SERVICE_CONFIG_SIZE}, *i .r5) i.r6 ?e'
  Pop $5
  ${If} $6 = 0
    StrCpy $8 "the configuration of the ${SERVICE_NAME} service cannot be read (error $5)"
    Goto done
  ${EndIf}
  ; The type, start type and error control, padding, then the program's command line.
  System::Call '*$2(i, i, i, i, w .r7)'
  ${If} $7 != '"$9"'
    StrCpy $8 "the ${SERVICE_NAME} service is registered for $7, not for $\"$9$\""
    Goto done
  ${EndIf}
  StrCpy $5 0
  ${Do}
    System::Call 'advapi32::QueryServiceStatusEx(p r1, i ${SC_STATUS_PROCESS_INFO}, p r2, \
                  i ${SERVICE_STATUS_PROCESS_SIZE}, *i) i.r6'
    ${If} $6 = 0
      StrCpy $8 "the state of the ${SERVICE_NAME} service cannot be read"
      ${ExitDo}
    ${EndIf}
    System::Call '*$2(i, i .r6)'
    ${If} $6 = ${SERVICE_RUNNING}
      StrCpy $8 "running"
      ${ExitDo}
    ${ElseIf} $6 <> ${SERVICE_START_PENDING}
      StrCpy $8 "the ${SERVICE_NAME} service is not running (state $6)"
      ${ExitDo}
    ${EndIf}
    IntOp $5 $5 + 1
    ${If} $5 > ${SERVICE_START_POLLS}
      StrCpy $8 "the ${SERVICE_NAME} service is still starting after ${SERVICE_START_WAIT_S} s"
      ${ExitDo}
    ${EndIf}
    Sleep ${SERVICE_START_POLL_MS}
  ${Loop}

  done:
  ${If} $2 P<> 0
    System::Free $2
  ${EndIf}
  ${If} $1 P<> 0
    System::Call 'advapi32::CloseServiceHandle(p r1)'
  ${EndIf}
  ${If} $0 P<> 0
    System::Call 'advapi32::CloseServiceHandle(p r0)'
  ${EndIf}
  Push $8
  System::Store "l"
FunctionEnd

; The process of the running service, opened for a wait on its end, so that its program
; is deleted only once it has ended: the handle (for WaitForSingleObject and CloseHandle),
; or 0 when no service of the name runs or its process cannot be opened. The service is
; asked again once the process is open: only a process that still runs the service is
; kept, never another that has been given the id of one that ended in between.
Function un.OpenServiceProcess
  System::Store "s"
  StrCpy $9 0
  StrCpy $1 0
  StrCpy $2 0
  System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i ${SC_MANAGER_CONNECT}) p.r0'
  ${IfThen} $0 P= 0 ${|} Goto done ${|}
  System::Call 'advapi32::OpenServiceW(p r0, w "${SERVICE_NAME}", i ${SERVICE_QUERY_STATUS}) p.r1'
  ${IfThen} $1 P= 0 ${|} Goto done ${|}
  System::Alloc ${SERVICE_STATUS_PROCESS_SIZE}
  Pop $2
  ; QueryServiceProcess reads into $R3 (state) and $R4 (process id) through $R1 and $R2.
  StrCpy $R1 $1
  StrCpy $R2 $2
  !insertmacro QueryServiceProcess
  ${If} $R3 = 0
  ${OrIf} $R3 = ${SERVICE_STOPPED}
  ${OrIf} $R4 = 0
    Goto done
  ${EndIf}
  StrCpy $5 $R4
  System::Call 'kernel32::OpenProcess(i ${SYNCHRONIZE}, i 0, i r5) p.r6'
  ${IfThen} $6 P= 0 ${|} Goto done ${|}
  !insertmacro QueryServiceProcess
  ${If} $R3 <> 0
  ${AndIf} $R3 <> ${SERVICE_STOPPED}
  ${AndIf} $R4 = $5
    StrCpy $9 $6
  ${Else}
    System::Call 'kernel32::CloseHandle(p r6)'
  ${EndIf}

  done:
  ${If} $2 P<> 0
    System::Free $2
  ${EndIf}
  ${If} $1 P<> 0
    System::Call 'advapi32::CloseServiceHandle(p r1)'
  ${EndIf}
  ${If} $0 P<> 0
    System::Call 'advapi32::CloseServiceHandle(p r0)'
  ${EndIf}
  Push $9
  System::Store "l"
FunctionEnd
