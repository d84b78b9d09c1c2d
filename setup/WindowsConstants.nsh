; Windows constants that more than one part of the setup passes to the system through the
; System plug-in, stated once.
!ifndef WINDOWS_CONSTANTS_NSH
!define WINDOWS_CONSTANTS_NSH

!define OPEN_EXISTING 3
!define FILE_SHARE_ALL 7 ; FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
!define FILE_READ_ATTRIBUTES 0x0080
!define FILE_FLAG_BACKUP_SEMANTICS 0x02000000
!define FILE_ATTRIBUTE_DIRECTORY 0x10
!define FILE_ATTRIBUTE_REPARSE_POINT 0x400
; BY_HANDLE_FILE_INFORMATION: the attributes first, the link count eleventh.
!define BY_HANDLE_FILE_INFORMATION_SIZE 52
; SECURITY_ATTRIBUTES as the System plug-in lays it out (packed): length, padding, the
; descriptor, whether handles made with it are inherited, padding.
!define SECURITY_ATTRIBUTES_SIZE 24

!endif
