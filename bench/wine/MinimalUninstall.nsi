; BenchMinimalUninstall.exe, a reference of the Wine benchmark: the least an uninstaller of
; the product is. Silent (/S), the package writes an NSIS uninstaller into a folder of its
; own and nothing else; that uninstaller runs the installed product's Morvathen.exe, waits
; for it and ends with its exit code: no checks, no plug-in, no file deleted.
;
;   makensis -DOUTFILE=... MinimalUninstall.nsi

Unicode true
Target amd64-unicode

!ifndef OUTFILE
  !error "define OUTFILE"
!endif

Name "TolmaricBenchUninstall"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\TolmaricBenchUninstall"
RequestExecutionLevel admin

Section
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
SectionEnd

Section "Uninstall"
  ExecWait '"$PROGRAMFILES64\Tolmaric\Morvathen.exe"' $0
  SetErrorLevel $0
SectionEnd
