; Windows constants that more than one part of the setup passes to the system through the
; System plug-in, stated once.
!ifndef WINDOWS_CONSTANTS_NSH
!define WINDOWS_CONSTANTS_NSH

!define OPEN_EXISTING 3
!define FILE_FLAG_BACKUP_SEMANTICS 0x02000000
!define FILE_ATTRIBUTE_DIRECTORY 0x10
!define FILE_ATTRIBUTE_REPARSE_POINT 0x400
; BY_HANDLE_FILE_INFORMATION: the attributes first, the link count eleventh.
!define BY_HANDLE_FILE_INFORMATION_SIZE 52

!endif
