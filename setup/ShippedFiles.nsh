; The files that the package writes into the install folder, and the check that each one
; written is the one the package carries: NSIS's SetOverwrite try skips a file it cannot
; write without a word, so the core reads every file back and compares its SHA-256 with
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

; Writes every shipped file into the output folder ($INSTDIR). Whether each one is
; there and right is for VerifyShippedFiles to say; the core hashes each while NSIS
; writes the next.
!macro WriteShippedFiles
  TolmaricSetupCore::BeginWriting
  File "${PROGRAMS_DIR}/Tolmaric.exe"
  TolmaricSetupCore::FileWritten "$INSTDIR\Tolmaric.exe"
  File "${PROGRAMS_DIR}/Morvathen.exe"
  TolmaricSetupCore::FileWritten "$INSTDIR\Morvathen.exe"
  File "${DIFXAPI_DLL}"
  TolmaricSetupCore::FileWritten "$INSTDIR\DIFXAPI.dll"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  TolmaricSetupCore::FileWritten "$INSTDIR\${UNINSTALLER}"
!macroend

; Leaves the outcome on the stack: the exit code on top (0: every file is the one the
; package carries), the text below it.
!macro VerifyShippedFiles
  TolmaricSetupCore::VerifyFiles "$INSTDIR" "Tolmaric.exe" "${SHIPPED_SHA256_Tolmaric.exe}" \
    "Morvathen.exe" "${SHIPPED_SHA256_Morvathen.exe}" "DIFXAPI.dll" "${SHIPPED_SHA256_DIFXAPI.dll}" \
    "${UNINSTALLER}" "${SHIPPED_SHA256_${UNINSTALLER}}"
!macroend
