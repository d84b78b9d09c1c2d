; The install folder, made or taken over so that only administrators can change it, before
; the first file is written into it. The service runs from it as LocalSystem and the
; uninstaller runs from it elevated: whoever may change the folder may change what they
; run. A folder below the drive root, or one a user made in advance, would otherwise be
; the users' to change.
;
; PrepareInstallFolder, called by the install section before it writes anything:
; - every folder on the way that is missing is created with the folder's descriptor;
;   one that is there must be a plain folder, not a reparse point (a link, a junction, a
;   mount point), or the path would lead elsewhere;
; - the folder itself, created with the descriptor or already there, is opened as
;   itself (not what a reparse point leads to) with no delete sharing, so that nobody can
;   rename or replace it while the install runs, and checked through that handle: a
;   plain folder, owned by SYSTEM, Administrators, TrustedInstaller or the account that
;   runs the setup, and holding nothing but the product's own files, each a plain file
;   with one link and such an owner (so an installed copy's folder passes);
; - then the descriptor is set on it through the handle, the owner too, since an owner may
;   always rewrite its folder's access list.
; A refusal changes nothing. The handle is held until ReleaseInstallFolder, after the
; install; when the install fails on the way, the process ends, which closes it.
;
; The descriptor: owner Administrators; full control for SYSTEM, Administrators and
; TrustedInstaller, read and execute for Users, each passed on to what is created inside;
; protected, so that nothing is inherited from the folder above.

!define SID_SYSTEM "S-1-5-18"
!define SID_ADMINISTRATORS "S-1-5-32-544"
!define SID_TRUSTED_INSTALLER "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"
!define INSTALL_FOLDER_SDDL "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;${SID_TRUSTED_INSTALLER})(A;OICI;0x1200a9;;;BU)"

!define READ_CONTROL 0x00020000
!define SECURE_FOLDER_ACCESS 0x000E0080 ; READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES
!define FILE_SHARE_READ_WRITE 3
!define OPEN_ITSELF 0x02200000 ; FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT
!define FILE_ATTRIBUTE_DIRECTORY_OR_REPARSE_POINT 0x410
!define ERROR_ALREADY_EXISTS 183
!define SE_FILE_OBJECT 1
!define OWNER_SECURITY_INFORMATION 1
!define SET_OWNER_AND_PROTECTED_DACL 0x80000005 ; OWNER | DACL | PROTECTED_DACL_SECURITY_INFORMATION
!define TOKEN_QUERY 8
!define TOKEN_USER_CLASS 1

Var InstallFolderHandle
Var InstallFolderDescriptor
Var SetupAccountSid

; Sets $R0 to 1 when the name (no folder) is one of the files the setup puts into the
; install folder, else to 0.
!macro IsProductFile name
  StrCpy $R0 0
  ${If} "${name}" == "Tolmaric.exe"
  ${OrIf} "${name}" == "Morvathen.exe"
  ${OrIf} "${name}" == "DIFXAPI.dll"
  ${OrIf} "${name}" == "${UNINSTALLER}"
  ${OrIf} "${name}" == "${WRITE_PROBE}"
    StrCpy $R0 1
  ${EndIf}
!macroend

; The SID, as text, of the owner of what the handle (opened with READ_CONTROL) names.
; Stack: handle in, SID text out ("" when it cannot be read).
Function OwnerOfHandle
  System::Store "s"
  Pop $0
  StrCpy $9 ""
  System::Call 'advapi32::GetSecurityInfo(p r0, i ${SE_FILE_OBJECT}, i ${OWNER_SECURITY_INFORMATION}, *p .r1, \
                p 0, p 0, p 0, *p .r2) i.r3'
  ${If} $3 = 0
    System::Call 'advapi32::ConvertSidToStringSidW(p r1, *p .r4) i.r5'
    ${If} $5 <> 0
      System::Call 'kernel32::lstrcpynW(w .r9, p r4, i ${NSIS_MAX_STRLEN})'
      System::Call 'kernel32::LocalFree(p r4)'
    ${EndIf}
    System::Call 'kernel32::LocalFree(p r2)'
  ${EndIf}
  Push $9
  System::Store "l"
FunctionEnd

; Stack: SID text in; 1 out when only the system, an administrator, the system's
; installer or the account that runs the setup can be that owner, else 0.
Function IsTrustedOwner
  Exch $0
  ${If} $0 == ""
    StrCpy $0 0
  ${ElseIf} $0 == "${SID_SYSTEM}"
  ${OrIf} $0 == "${SID_ADMINISTRATORS}"
  ${OrIf} $0 == "${SID_TRUSTED_INSTALLER}"
  ${OrIf} $0 == $SetupAccountSid
    StrCpy $0 1
  ${Else}
    StrCpy $0 0
  ${EndIf}
  Exch $0
FunctionEnd

; Stack: handle in; out, from the top: 1 when read (else 0), the attributes, the link
; count of BY_HANDLE_FILE_INFORMATION (52 bytes: the attributes first, the links eleventh).
Function FileInformation
  System::Store "s"
  Pop $0
  StrCpy $2 0
  StrCpy $3 0
  System::Alloc ${BY_HANDLE_FILE_INFORMATION_SIZE}
  Pop $1
  System::Call 'kernel32::GetFileInformationByHandle(p r0, p r1) i.r4'
  ${If} $4 <> 0
    System::Call '*$1(i .r2, i, i, i, i, i, i, i, i, i, i .r3, i, i)'
    StrCpy $4 1
  ${EndIf}
  System::Free $1
  Push $3
  Push $2
  Push $4
  System::Store "l"
FunctionEnd

; The attributes of what the path names itself: those its handle reports and those its
; name reports, together (where a file system opens through a link all the same, as Wine
; does with a symbolic link, the name still shows it), its link count and its owner.
; Stack: path in; out, from the top: attributes (-1 when it cannot be opened), link count,
; owner SID text ("" when it cannot be read).
Function InspectItself
  System::Store "s"
  Pop $0
  StrCpy $5 -1
  StrCpy $6 0
  StrCpy $7 ""
  System::Call 'kernel32::CreateFileW(w r0, i ${READ_CONTROL}|${FILE_READ_ATTRIBUTES}, i ${FILE_SHARE_READ_WRITE}, \
                p 0, i ${OPEN_EXISTING}, i ${OPEN_ITSELF}, p 0) p.r1'
  ${If} $1 P<> -1
    Push $1
    Call FileInformation
    Pop $4 ; whether it could be read
    Pop $2 ; attributes
    Pop $3 ; links
    System::Call 'kernel32::GetFileAttributesW(w r0) i.r8'
    ${If} $4 <> 0
    ${AndIf} $8 <> -1
      IntOp $5 $2 | $8
      StrCpy $6 $3
    ${EndIf}
    Push $1
    Call OwnerOfHandle
    Pop $7
    System::Call 'kernel32::CloseHandle(p r1)'
  ${EndIf}
  Push $7
  Push $6
  Push $5
  System::Store "l"
FunctionEnd

; Creates a folder with the install folder's descriptor. Stack: path in; out 0 when it
; was created, else the error code (ERROR_ALREADY_EXISTS when something has that name).
Function CreateSecuredFolder
  System::Store "s"
  Pop $0
  System::Call '*(i ${SECURITY_ATTRIBUTES_SIZE}, i 0, p $InstallFolderDescriptor, i 0, i 0) p.r1'
  System::Call 'kernel32::CreateDirectoryW(w r0, p r1) i.r2 ?e'
  Pop $3
  System::Free $1
  ${If} $2 <> 0
    StrCpy $3 0
  ${EndIf}
  Push $3
  System::Store "l"
FunctionEnd

; Stack: path in; 1 out when it is a plain file (not a folder, not a reparse point) with
; one link and a trusted owner, as the setup writes the product's files, else 0.
Function IsPlainProductFile
  System::Store "s"
  Pop $0
  Push $0
  Call InspectItself
  Pop $1 ; attributes
  Pop $2 ; links
  Pop $3 ; owner
  Push $3
  Call IsTrustedOwner
  Pop $3
  IntOp $4 $1 & ${FILE_ATTRIBUTE_DIRECTORY_OR_REPARSE_POINT}
  StrCpy $0 0
  ${If} $1 <> -1
  ${AndIf} $4 = 0
  ${AndIf} $2 = 1
  ${AndIf} $3 = 1
    StrCpy $0 1
  ${EndIf}
  Push $0
  System::Store "l"
FunctionEnd

; Stack: folder in; out: "" when the folder holds nothing but the product's files as the
; setup writes them (and, directly in the install folder, the kept-aside copy of an
; upgrade: a plain folder with a trusted owner that holds product files alone); else the
; name of the first item that is none of these, or "*" when the folder cannot be listed.
; A folder always lists "." and ".." at least.
Function FindForeignItem
  System::Store "s"
  Pop $0
  StrCpy $9 ""
  ClearErrors
  FindFirst $1 $2 "$0\*"
  ${If} ${Errors}
    StrCpy $9 "*"
    Goto done
  ${EndIf}
  ${Do}
    ${If} $2 != "."
    ${AndIf} $2 != ".."
      !insertmacro IsProductFile $2
      ${If} $R0 = 1
        Push "$0\$2"
        Call IsPlainProductFile
        Pop $R0
      ${ElseIf} $2 == "${KEPT_ASIDE_FOLDER}"
      ${AndIf} $0 == $INSTDIR
        Push "$0\$2"
        Call InspectItself
        Pop $3 ; attributes
        Pop $4
        Pop $5 ; owner
        Push $5
        Call IsTrustedOwner
        Pop $5
        IntOp $4 $3 & ${FILE_ATTRIBUTE_DIRECTORY_OR_REPARSE_POINT}
        StrCpy $R0 0
        ${If} $3 <> -1
        ${AndIf} $4 = ${FILE_ATTRIBUTE_DIRECTORY}
        ${AndIf} $5 = 1
          Push "$0\$2"
          Call FindForeignItem
          Pop $3
          ${If} $3 == ""
            StrCpy $R0 1
          ${Else}
            StrCpy $2 "$2\$3"
          ${EndIf}
        ${EndIf}
      ${EndIf}
      ${If} $R0 <> 1
        StrCpy $9 $2
        ${ExitDo}
      ${EndIf}
    ${EndIf}
    ClearErrors
    FindNext $1 $2
    ${IfThen} ${Errors} ${|} ${ExitDo} ${|}
  ${Loop}
  FindClose $1
  done:
  Push $9
  System::Store "l"
FunctionEnd

; Pushes the text and, on top, the exit code of the outcome (0: the folder is ready).
Function PrepareInstallFolder
  System::Store "s"
  StrCpy $R8 0   ; exit code
  StrCpy $R9 ""  ; what is wrong
  StrCpy $InstallFolderDescriptor 0
  StrCpy $InstallFolderHandle ""

  ; Only a folder below the root of a local drive, each step of its path a name: no
  ; empty, "." or ".." step, no other drive or stream.
  StrCpy $0 $INSTDIR 1 1
  StrCpy $1 $INSTDIR 1 2
  StrLen $2 $INSTDIR
  ${If} $0 != ":"
  ${OrIf} $1 != "\"
  ${OrIf} $2 < 4
    StrCpy $R8 ${EXIT_FOLDER_NOT_USABLE}
    StrCpy $R9 "The folder $\"$INSTDIR$\" cannot be used: give a folder below the root of a local drive."
    Goto done
  ${EndIf}
  StrCpy $5 "" ; the step so far
  ${For} $3 3 $2
    StrCpy $4 $INSTDIR 1 $3
    ${If} $4 == "\"
    ${OrIf} $4 == ""
      ${If} $5 == ""
      ${OrIf} $5 == "."
      ${OrIf} $5 == ".."
        StrCpy $R8 ${EXIT_FOLDER_NOT_USABLE}
        StrCpy $R9 "The folder $\"$INSTDIR$\" cannot be used: its path has an empty, $\".$\" or $\"..$\" step."
        Goto done
      ${EndIf}
      StrCpy $5 ""
    ${ElseIf} $4 == "/"
    ${OrIf} $4 == ":"
      StrCpy $R8 ${EXIT_FOLDER_NOT_USABLE}
      StrCpy $R9 "The folder $\"$INSTDIR$\" cannot be used: its path holds a '$4'."
      Goto done
    ${Else}
      StrCpy $5 "$5$4"
    ${EndIf}
  ${Next}

  ; The account that runs the setup: it may own the folder, as when it made it itself.
  StrCpy $SetupAccountSid ""
  System::Call 'advapi32::OpenProcessToken(p -1, i ${TOKEN_QUERY}, *p .r0) i.r1'
  ${If} $1 <> 0
    System::Alloc 256
    Pop $2
    System::Call 'advapi32::GetTokenInformation(p r0, i ${TOKEN_USER_CLASS}, p r2, i 256, *i .r3) i.r4'
    ${If} $4 <> 0
      ; TOKEN_USER starts with the SID's address.
      System::Call '*$2(p .r5)'
      System::Call 'advapi32::ConvertSidToStringSidW(p r5, *p .r6) i.r7'
      ${If} $7 <> 0
        System::Call 'kernel32::lstrcpynW(w .r8, p r6, i ${NSIS_MAX_STRLEN})'
        StrCpy $SetupAccountSid $8
        System::Call 'kernel32::LocalFree(p r6)'
      ${EndIf}
    ${EndIf}
    System::Free $2
    System::Call 'kernel32::CloseHandle(p r0)'
  ${EndIf}

  System::Call 'advapi32::ConvertStringSecurityDescriptorToSecurityDescriptorW(w "${INSTALL_FOLDER_SDDL}", \
                i 1, *p .r0, p 0) i.r1 ?e'
  Pop $2
  ${If} $1 = 0
    StrCpy $R8 ${EXIT_FOLDER_NOT_SECURED}
    StrCpy $R9 "The folder's access list cannot be built (error $2)."
    Goto done
  ${EndIf}
  StrCpy $InstallFolderDescriptor $0

  ; The folders on the way, from the one below the drive root down.
  StrLen $2 $INSTDIR
  ${For} $3 3 $2
    StrCpy $4 $INSTDIR 1 $3
    ${If} $4 != "\"
      ${Continue}
    ${EndIf}
    StrCpy $5 $INSTDIR $3
    System::Call 'kernel32::GetFileAttributesW(w r5) i.r6'
    ${If} $6 = -1
      Push $5
      Call CreateSecuredFolder
      Pop $7
      ${If} $7 = 0
        ${Continue}
      ${ElseIf} $7 <> ${ERROR_ALREADY_EXISTS}
        StrCpy $R8 ${EXIT_FOLDER_NOT_WRITABLE}
        StrCpy $R9 "The folder $\"$5$\" cannot be created (error $7)."
        Goto done
      ${EndIf}
    ${EndIf}
    Push $5
    Call InspectItself
    Pop $6 ; attributes
    Pop $7
    Pop $7
    ${If} $6 = -1
      StrCpy $R8 ${EXIT_FOLDER_NOT_SECURED}
      StrCpy $R9 "The folder $\"$5$\" cannot be checked."
      Goto done
    ${EndIf}
    IntOp $7 $6 & ${FILE_ATTRIBUTE_REPARSE_POINT}
    ${If} $7 <> 0
      StrCpy $R8 ${EXIT_FOLDER_LINKED}
      StrCpy $R9 "The folder $\"$5$\" is a link (a reparse point): $\"$INSTDIR$\" would be somewhere else."
      Goto done
    ${EndIf}
    IntOp $7 $6 & ${FILE_ATTRIBUTE_DIRECTORY}
    ${If} $7 = 0
      StrCpy $R8 ${EXIT_FOLDER_NOT_WRITABLE}
      StrCpy $R9 "The folder $\"$INSTDIR$\" cannot be created: $\"$5$\" is a file."
      Goto done
    ${EndIf}
  ${Next}

  ; The folder itself.
  Push $INSTDIR
  Call CreateSecuredFolder
  Pop $7
  ${If} $7 <> 0
  ${AndIf} $7 <> ${ERROR_ALREADY_EXISTS}
    StrCpy $R8 ${EXIT_FOLDER_NOT_WRITABLE}
    StrCpy $R9 "The folder $\"$INSTDIR$\" cannot be created (error $7)."
    Goto done
  ${EndIf}
  System::Call 'kernel32::CreateFileW(w "$INSTDIR", i ${SECURE_FOLDER_ACCESS}, i ${FILE_SHARE_READ_WRITE}, p 0, \
                i ${OPEN_EXISTING}, i ${OPEN_ITSELF}, p 0) p.r1 ?e'
  Pop $2
  ${If} $1 P= -1
    StrCpy $R8 ${EXIT_FOLDER_NOT_SECURED}
    StrCpy $R9 "The folder $\"$INSTDIR$\" cannot be opened to be secured (error $2)."
    Goto done
  ${EndIf}
  StrCpy $InstallFolderHandle $1
  Push $1
  Call FileInformation
  Pop $3
  Pop $2
  Pop $0
  System::Call 'kernel32::GetFileAttributesW(w "$INSTDIR") i.r4'
  ${If} $3 = 0
  ${OrIf} $4 = -1
    StrCpy $R8 ${EXIT_FOLDER_NOT_SECURED}
    StrCpy $R9 "The folder $\"$INSTDIR$\" cannot be checked."
    Goto done
  ${EndIf}
  IntOp $2 $2 | $4
  IntOp $3 $2 & ${FILE_ATTRIBUTE_REPARSE_POINT}
  ${If} $3 <> 0
    StrCpy $R8 ${EXIT_FOLDER_LINKED}
    StrCpy $R9 "The folder $\"$INSTDIR$\" is a link (a reparse point): the files would go somewhere else."
    Goto done
  ${EndIf}
  IntOp $3 $2 & ${FILE_ATTRIBUTE_DIRECTORY}
  ${If} $3 = 0
    StrCpy $R8 ${EXIT_FOLDER_NOT_WRITABLE}
    StrCpy $R9 "The folder $\"$INSTDIR$\" cannot be created: a file has its name."
    Goto done
  ${EndIf}
  Push $1
  Call OwnerOfHandle
  Pop $3
  ${If} $3 == ""
    StrCpy $R8 ${EXIT_FOLDER_NOT_SECURED}
    StrCpy $R9 "The owner of the folder $\"$INSTDIR$\" cannot be read."
    Goto done
  ${EndIf}
  Push $3
  Call IsTrustedOwner
  Pop $4
  ${If} $4 <> 1
    StrCpy $R8 ${EXIT_FOLDER_FOREIGN_OWNER}
    StrCpy $R9 "The folder $\"$INSTDIR$\" belongs to another account ($3): it could change what runs from it."
    Goto done
  ${EndIf}

  ; What it holds: the product's files alone, as the product left them, and the copy an
  ; upgrade that was cut short kept aside, which holds nothing else either.
  Push $INSTDIR
  Call FindForeignItem
  Pop $6
  ${If} $6 == "*"
    StrCpy $R8 ${EXIT_FOLDER_NOT_SECURED}
    StrCpy $R9 "The folder $\"$INSTDIR$\" cannot be listed."
    Goto done
  ${ElseIf} $6 != ""
    StrCpy $R8 ${EXIT_FOLDER_FOREIGN_FILES}
    StrCpy $R9 "The folder $\"$INSTDIR$\" holds $\"$6$\", which is not a file of ${PRODUCT} as it installs it."
    Goto done
  ${EndIf}

  System::Call 'advapi32::GetSecurityDescriptorOwner(p $InstallFolderDescriptor, *p .r2, *i .r3) i.r4'
  System::Call 'advapi32::GetSecurityDescriptorDacl(p $InstallFolderDescriptor, *i .r5, *p .r6, *i .r7) i.r8'
  StrCpy $9 "not built"
  ${If} $4 <> 0
  ${AndIf} $8 <> 0
    System::Call 'advapi32::SetSecurityInfo(p r1, i ${SE_FILE_OBJECT}, i ${SET_OWNER_AND_PROTECTED_DACL}, p r2, \
                  p 0, p r6, p 0) i.r9'
  ${EndIf}
  ${If} $9 != 0
    StrCpy $R8 ${EXIT_FOLDER_NOT_SECURED}
    StrCpy $R9 "The folder $\"$INSTDIR$\" cannot be secured (error $9)."
  ${EndIf}

  done:
  ${If} $InstallFolderDescriptor P<> 0
    System::Call 'kernel32::LocalFree(p $InstallFolderDescriptor)'
    StrCpy $InstallFolderDescriptor 0
  ${EndIf}
  ${If} $R8 <> 0
    Call ReleaseInstallFolder
  ${EndIf}
  Push $R9
  Push $R8
  System::Store "l"
FunctionEnd

; Closes the install folder's handle, if one is held.
Function ReleaseInstallFolder
  ${If} $InstallFolderHandle != ""
  ${AndIf} $InstallFolderHandle P<> 0
    System::Call 'kernel32::CloseHandle(p $InstallFolderHandle)'
  ${EndIf}
  StrCpy $InstallFolderHandle ""
FunctionEnd
