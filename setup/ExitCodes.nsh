; Exit codes of TolmaricSetup.exe and of the Uninstall.exe it writes, for the tools that
; deploy the package to many machines with /S and read only the exit code. README.md
; ("Install and deploy") lists the same table; keep the two in step.
;
;  0  done
;  1  cancelled by the user (interactive only; NSIS's own code)
;  2  stopped by NSIS itself (for example a damaged package); never set by this script
;
; The setup:
!define EXIT_NOT_ADMINISTRATOR 10        ; not run with administrator rights (also Uninstall.exe)
!define EXIT_NOT_64_BIT 11               ; not 64-bit Windows on an x86-64 processor
!define EXIT_FOLDER_NOT_WRITABLE 12      ; the install folder cannot be created or written
!define EXIT_FOLDER_NOT_USABLE 13        ; the folder asked for (/D=) was not taken, or holds a '%'
!define EXIT_SERVICE_DID_NOT_STOP 14     ; the installed service did not stop in time
!define EXIT_SERVICE_NOT_REMOVED 15      ; the installed service could not be removed before the new one
!define EXIT_FILES_NOT_WRITTEN 16        ; a shipped file was not written or is not the one carried, or the entry
                                         ; was not written
!define EXIT_INSTALL_FAILED 17           ; Tolmaric.exe -install did not install and start the service
; The install folder refused, nothing changed (setup/InstallFolder.nsh):
!define EXIT_FOLDER_LINKED 30            ; the folder, or one on its path, is a reparse point (a link)
!define EXIT_FOLDER_FOREIGN_OWNER 31     ; the folder belongs to another account than SYSTEM, Administrators,
                                         ; TrustedInstaller or the one that runs the setup
!define EXIT_FOLDER_FOREIGN_FILES 32     ; the folder holds something that is not one of the product's files
!define EXIT_FOLDER_NOT_SECURED 33       ; the folder cannot be checked, or its access list cannot be set
;
; After 15, 16 or 17 in an upgrade, the installed copy is put back and its service runs again (Upgrade.nsh).
;
; Uninstall.exe:
!define EXIT_NOT_INSTALLED 20            ; the folder holds no installed copy (no Morvathen.exe or Uninstall.exe)
!define EXIT_REMOVAL_TIMED_OUT 21        ; Morvathen.exe fell silent for two minutes without ending
!define EXIT_REMOVAL_FAILED 22           ; Morvathen.exe could not be started or ended with a non-zero code
!define EXIT_SERVICE_STILL_REGISTERED 23 ; the service is still registered after Morvathen.exe
!define EXIT_FILES_NOT_REMOVED 24        ; a file of the product or the uninstall entry could not be removed
