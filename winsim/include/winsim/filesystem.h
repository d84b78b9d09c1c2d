// kernel32's folders and files as objects: creating folders and files with a security
// descriptor, opening them (or a reparse point itself), reading and writing files,
// listing folders, moving, copying and deleting, and what a handle tells about its
// object: attributes, size, link count, identity. Every call is checked against the
// calling thread's token (winsim/control_security.h); Windows paths lie where
// winsim/control_files.h says.
#pragma once

#include "winsim/security.h"
#include "winsim/types.h"

#define FILE_SHARE_DELETE 0x00000004
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000u
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u

#define FILE_READ_DATA 0x0001
#define FILE_LIST_DIRECTORY 0x0001
#define FILE_WRITE_DATA 0x0002
#define FILE_ADD_FILE 0x0002
#define FILE_APPEND_DATA 0x0004
#define FILE_ADD_SUBDIRECTORY 0x0004
#define FILE_READ_EA 0x0008
#define FILE_WRITE_EA 0x0010
#define FILE_EXECUTE 0x0020
#define FILE_TRAVERSE 0x0020
#define FILE_DELETE_CHILD 0x0040
#define FILE_READ_ATTRIBUTES 0x0080
#define FILE_WRITE_ATTRIBUTES 0x0100
#define FILE_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x1FF)
#define FILE_GENERIC_READ (STANDARD_RIGHTS_READ | FILE_READ_DATA | FILE_READ_ATTRIBUTES | FILE_READ_EA | SYNCHRONIZE)
#define FILE_GENERIC_WRITE \
  (STANDARD_RIGHTS_WRITE | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA | FILE_APPEND_DATA | SYNCHRONIZE)
#define FILE_GENERIC_EXECUTE (STANDARD_RIGHTS_EXECUTE | FILE_READ_ATTRIBUTES | FILE_EXECUTE | SYNCHRONIZE)
#define MAXIMUM_ALLOWED 0x02000000u

#define MOVEFILE_REPLACE_EXISTING 0x00000001
#define MOVEFILE_COPY_ALLOWED 0x00000002
#define MOVEFILE_DELAY_UNTIL_REBOOT 0x00000004
#define MOVEFILE_WRITE_THROUGH 0x00000008

#define IO_REPARSE_TAG_SYMLINK 0xA000000Cu

#define ERROR_NOT_SAME_DEVICE 17L
#define ERROR_NO_MORE_FILES 18L
#define ERROR_HANDLE_EOF 38L
#define ERROR_FILE_EXISTS 80L
#define ERROR_DIR_NOT_EMPTY 145L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_DIRECTORY 267L
#define ERROR_INVALID_OWNER 1307L

struct BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD dwVolumeSerialNumber;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD nNumberOfLinks;
  DWORD nFileIndexHigh;
  DWORD nFileIndexLow;
};
typedef BY_HANDLE_FILE_INFORMATION* LPBY_HANDLE_FILE_INFORMATION;

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;  // the reparse tag of a reparse point
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};
typedef WIN32_FIND_DATAW* LPWIN32_FIND_DATAW;

union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};
typedef LARGE_INTEGER* PLARGE_INTEGER;

extern "C" {

// Fails with ERROR_ALREADY_EXISTS when anything has the name: a folder, a file or a
// reparse point; with ERROR_PATH_NOT_FOUND when the folder above is missing; with
// ERROR_ACCESS_DENIED without FILE_ADD_SUBDIRECTORY on the folder above. The new folder
// takes the descriptor given (protected: only its entries; else its entries and what the
// folder above passes on) or what the folder above passes on.
BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
BOOL WINAPI CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
// Opens or creates, as the disposition says. A folder opens only with
// FILE_FLAG_BACKUP_SEMANTICS; with FILE_FLAG_OPEN_REPARSE_POINT a reparse point opens
// itself instead of what it leads to. The rights asked for (plus SYNCHRONIZE and
// FILE_READ_ATTRIBUTES, which CreateFile always adds) must all be granted: by the
// object's descriptor, DELETE also by FILE_DELETE_CHILD and FILE_READ_ATTRIBUTES also by
// FILE_LIST_DIRECTORY on the folder above; a new file needs FILE_ADD_FILE there and its
// creator gets what it asked for. A handle that asks for or holds data or delete rights
// is checked against the share modes of the others on the object
// (ERROR_SHARING_VIOLATION). FILE_FLAG_DELETE_ON_CLOSE asks for DELETE too and deletes
// the file when that handle is closed. "NUL" is the null device, which takes every
// write and keeps nothing. CreateFileW of a device path reaches the simulated switch
// device instead (winsim/control_device.h).
HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
BOOL WINAPI GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation);
BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
                      LPOVERLAPPED lpOverlapped);
BOOL WINAPI GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize);

// lpFileName is a folder followed by a name that may hold * and ? ("C:\\Apps\\*"). Every
// entry is listed, "." and ".." first in a folder that is no drive root, then the names
// in the order of their upper-case forms; ERROR_FILE_NOT_FOUND when nothing matches,
// ERROR_PATH_NOT_FOUND without the folder, ERROR_ACCESS_DENIED without
// FILE_LIST_DIRECTORY on it. The handle is closed with FindClose only.
HANDLE WINAPI FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData);
// FALSE with ERROR_NO_MORE_FILES after the last entry.
BOOL WINAPI FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData);
BOOL WINAPI FindClose(HANDLE hFindFile);

// With MOVEFILE_DELAY_UNTIL_REBOOT and no new name, the file is deleted at the next
// restart (winsim::files::DeletedAtRestart) and nothing happens now. Otherwise it
// renames within a drive (ERROR_NOT_SAME_DEVICE across drives): the object itself (a
// reparse point, not what it leads to) with its descriptor. Needs DELETE on it (or
// FILE_DELETE_CHILD on its folder), no handle on it that withholds FILE_SHARE_DELETE, and
// FILE_ADD_FILE (FILE_ADD_SUBDIRECTORY for a folder) on the folder it goes to; an existing
// target is ERROR_ALREADY_EXISTS, or with MOVEFILE_REPLACE_EXISTING replaced when it is
// a file that may be deleted.
BOOL WINAPI MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags);
// A file or a link to a file, itself; a folder is ERROR_ACCESS_DENIED. Rights and share
// modes as for a rename.
BOOL WINAPI DeleteFileW(LPCWSTR lpFileName);
// An empty folder (ERROR_DIR_NOT_EMPTY otherwise) or a link to a folder, itself, never
// what it leads to; a file is ERROR_DIRECTORY.
BOOL WINAPI RemoveDirectoryW(LPCWSTR lpPathName);
// Reads the source (what a link leads to) and writes the target: a new file with what
// its folder passes on, or, unless bFailIfExists (ERROR_FILE_EXISTS), an existing file
// that may be written, which keeps its descriptor.
BOOL WINAPI CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists);

}  // extern "C"
