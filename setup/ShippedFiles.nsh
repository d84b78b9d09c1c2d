; The files that the package writes into the install folder, and the check that each one
; written is the one the package carries: NSIS's SetOverwrite try skips a file it cannot
; write without a word (an upgrade whose old Tolmaric.exe could not be replaced would
; otherwise end as a success), so every file is read back and its SHA-256 compared with
; the one make_package.py put into SHIPPED_HASHES.
;
; Also what the package says of itself: a test build (TEST_BUILD, the Wine rig's stand-in
; DIFXAPI.dll in place of the redistributable) carries that in its file name and its
; version information.

!ifndef SHIPPED_HASHES | DIFXAPI_DLL
  !error "define SHIPPED_HASHES and DIFXAPI_DLL (make_package.py does)"
!endif
!include "${SHIPPED_HASHES}"

!ifdef TEST_BUILD
  !define PACKAGE_NAME "TolmaricSetup-test"
  !define PACKAGE_NOTE " (test build with the rig's stand-in DIFXAPI.dll, not for release)"
!else
  !define PACKAGE_NAME "TolmaricSetup"
  !define PACKAGE_NOTE ""
!endif

; Every file the package writes; Uninstall.exe is written by WriteUninstaller.
!macro ForEachShippedFile action
  !insertmacro ${action} "Tolmaric.exe"
  !insertmacro ${action} "Morvathen.exe"
  !insertmacro ${action} "DIFXAPI.dll"
  !insertmacro ${action} "${UNINSTALLER}"
!macroend

!define CALG_SHA_256 0x800c
!define PROV_RSA_AES 24
!define CRYPT_VERIFYCONTEXT 0xF0000000
!define HP_HASHVAL 2
!define SHA256_SIZE 32
!define CRYPT_STRING_HEXRAW_NOCRLF 0x4000000c ; lower-case hex digits, nothing between or after
; Read in large pieces: each piece is two calls through the System plug-in.
!define HASH_READ_SIZE 1048576
!define GENERIC_READ 0x80000000
!define FILE_SHARE_READ 1

; The provider that FileSha256 uses while it is not 0 (VerifyShippedFiles holds one for
; all the files); else each call acquires and releases its own.
Var HashProvider

; Pops a path and pushes the SHA-256 of that file as 64 lower-case hex digits, or "" when
; the file cannot be read (CryptoAPI, as on every Windows since XP SP3).
Function FileSha256
  Exch $R0 ; path, then the result
  Push $R1 ; file
  Push $R2 ; provider
  Push $R3 ; hash
  Push $R4 ; buffer
  Push $R5 ; bytes read, digest in hex
  Push $R6 ; call result
  Push $R8 ; provider acquired here, else 0
  StrCpy $R2 $HashProvider
  StrCpy $R3 0
  StrCpy $R4 0
  StrCpy $R8 0
  System::Call 'kernel32::CreateFileW(w R0, i ${GENERIC_READ}, i ${FILE_SHARE_READ}, p 0, i ${OPEN_EXISTING}, \
                i 0, p 0) p.R1'
  StrCpy $R0 ""
  ${If} $R1 P= -1
    Goto done
  ${EndIf}
  ${If} $R2 P= 0
    System::Call 'advapi32::CryptAcquireContextW(*p .R8, p 0, p 0, i ${PROV_RSA_AES}, i ${CRYPT_VERIFYCONTEXT}) i.R6'
    ${IfThen} $R6 = 0 ${|} Goto done ${|}
    StrCpy $R2 $R8
  ${EndIf}
  System::Call 'advapi32::CryptCreateHash(p R2, i ${CALG_SHA_256}, p 0, i 0, *p .R3) i.R6'
  ${IfThen} $R6 = 0 ${|} Goto done ${|}
  System::Alloc ${HASH_READ_SIZE}
  Pop $R4
  ${IfThen} $R4 P= 0 ${|} Goto done ${|}
  ${Do}
    System::Call 'kernel32::ReadFile(p R1, p R4, i ${HASH_READ_SIZE}, *i .R5, p 0) i.R6'
    ${IfThen} $R6 = 0 ${|} Goto done ${|}
    ${IfThen} $R5 = 0 ${|} ${ExitDo} ${|}
    System::Call 'advapi32::CryptHashData(p R3, p R4, i R5, i 0) i.R6'
    ${IfThen} $R6 = 0 ${|} Goto done ${|}
  ${Loop}
  System::Call 'advapi32::CryptGetHashParam(p R3, i ${HP_HASHVAL}, p R4, *i ${SHA256_SIZE}, i 0) i.R6'
  ${IfThen} $R6 = 0 ${|} Goto done ${|}
  ; The digest as hex digits in one call (crypt32, as on every Windows since Vista).
  System::Call 'crypt32::CryptBinaryToStringW(p R4, i ${SHA256_SIZE}, i ${CRYPT_STRING_HEXRAW_NOCRLF}, w .R5, \
                *i ${NSIS_MAX_STRLEN}) i.R6'
  ${If} $R6 <> 0
    StrCpy $R0 $R5
  ${EndIf}
  done:
  ${If} $R4 P<> 0
    System::Free $R4
  ${EndIf}
  ${If} $R3 P<> 0
    System::Call 'advapi32::CryptDestroyHash(p R3)'
  ${EndIf}
  ${If} $R8 P<> 0
    System::Call 'advapi32::CryptReleaseContext(p R8, i 0)'
  ${EndIf}
  ${If} $R1 P<> -1
    System::Call 'kernel32::CloseHandle(p R1)'
  ${EndIf}
  Pop $R8
  Pop $R6
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Exch $R0
FunctionEnd

; Writes every shipped file into the output folder ($INSTDIR). Whether each one is
; there and right is for VerifyShippedFiles to say.
!macro WriteShippedFiles
  File "${PROGRAMS_DIR}/Tolmaric.exe"
  File "${PROGRAMS_DIR}/Morvathen.exe"
  File "${DIFXAPI_DLL}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
!macroend

!macro VerifyShippedFile name
  Push "$INSTDIR\${name}"
  Call FileSha256
  Pop $0
  ${If} $0 != "${SHIPPED_SHA256_${name}}"
    ${If} $0 == ""
      StrCpy $1 "$INSTDIR\${name} cannot be read"
    ${Else}
      StrCpy $1 "$INSTDIR\${name} is not the file the package carries"
    ${EndIf}
    Goto verify_done
  ${EndIf}
!macroend

; Pushes "verified" when every shipped file in $INSTDIR is the one the package carries,
; else what is wrong with the first that is not. Uses $0 and $1. One provider serves all
; the files (where it cannot be acquired, each file tries its own, and fails as that fails).
Function VerifyShippedFiles
  System::Call 'advapi32::CryptAcquireContextW(*p .r0, p 0, p 0, i ${PROV_RSA_AES}, i ${CRYPT_VERIFYCONTEXT}) i.r1'
  StrCpy $HashProvider 0
  ${IfThen} $1 <> 0 ${|} StrCpy $HashProvider $0 ${|}
  StrCpy $1 "verified"
  !insertmacro ForEachShippedFile VerifyShippedFile
  verify_done:
  ${If} $HashProvider P<> 0
    System::Call 'advapi32::CryptReleaseContext(p $HashProvider, i 0)'
    StrCpy $HashProvider 0
  ${EndIf}
  Push $1
FunctionEnd
