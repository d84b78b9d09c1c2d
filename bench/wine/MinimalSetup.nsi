; BenchMinimalSetup.exe, a reference of the Wine benchmark: the least a setup package of
; the product is. Silent (/S) or not, it copies the same files as the product's package
; (Tolmaric.exe, Morvathen.exe, the DIFXAPI.dll it ships and the uninstaller it writes)
; with the same compression and writes one registry key; no checks, no plug-in, no
; program run, no service. With RUN_INSTALL defined (BenchMinimalSetupInstall.exe) it
; then runs "Tolmaric.exe -install" and waits for it, the least a package is that
; registers and starts the service as the product's must.
;
;   makensis -DPROGRAMS_DIR=... -DDIFXAPI_DLL=... -DOUTFILE=... [-DRUN_INSTALL] MinimalSetup.nsi

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma

!ifndef PROGRAMS_DIR | DIFXAPI_DLL | OUTFILE
  !error "define PROGRAMS_DIR, DIFXAPI_DLL and OUTFILE"
!endif

!define KEY "SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\TolmaricBenchMinimal"

Name "TolmaricBenchMinimal"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\TolmaricBenchMinimal"
RequestExecutionLevel admin
SetDateSave off

Page directory
Page instfiles

Section
  SetOutPath "$INSTDIR"
  File "${PROGRAMS_DIR}/Tolmaric.exe"
  File "${PROGRAMS_DIR}/Morvathen.exe"
  File "${DIFXAPI_DLL}"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  WriteRegStr HKLM "${KEY}" "InstallLocation" "$INSTDIR"
!ifdef RUN_INSTALL
  ExecWait '"$INSTDIR\Tolmaric.exe" -install' $0
  SetErrorLevel $0
!endif
SectionEnd

Section "Uninstall"
  Delete "$INSTDIR\Tolmaric.exe"
  Delete "$INSTDIR\Morvathen.exe"
  Delete "$INSTDIR\DIFXAPI.dll"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${KEY}"
SectionEnd
