// kernel32 as far as the product uses it: last error, handles, events, critical
// sections, threads, sleeps and local memory.
#pragma once

#include "winsim/types.h"

extern "C" {

// Kept per thread; read it right after the failing call, since a later call may overwrite it.
DWORD WINAPI GetLastError();
void WINAPI SetLastError(DWORD dwErrCode);

BOOL WINAPI CloseHandle(HANDLE hObject);

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                           LPCWSTR lpName);
BOOL WINAPI SetEvent(HANDLE hEvent);
BOOL WINAPI ResetEvent(HANDLE hEvent);
DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds);

// The real record is opaque to callers; here it holds the simulated lock.
struct CRITICAL_SECTION {
  // A copied record would point at the same lock, so threads must share the original by address.
  void* Impl;
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;
void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
// The owning thread may enter again without blocking, but needs one LeaveCriticalSection for each
// entry.
void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID lpThreadParameter);
HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                           LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                           LPDWORD lpThreadId);
BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
DWORD WINAPI GetCurrentThreadId();
// A thread that itself returns 259 looks as if it were still running; waiting on its handle tells
// the two apart.
#define STILL_ACTIVE 259

void WINAPI Sleep(DWORD dwMilliseconds);
// Wraps to 0 after 2^32 ms, about 49.7 days. Unsigned subtraction survives one wrap: from
// 0xFFFFFFF0 to 0x10 is 0x20, 32 ms.
DWORD WINAPI GetTickCount();

#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes);
// Returns null on success and the unchanged handle on failure.
HLOCAL WINAPI LocalFree(HLOCAL hMem);

int WINAPI lstrlenW(LPCWSTR lpString);
// Takes no buffer size: the destination needs lstrlenW of the source plus one WCHAR for the null.
LPWSTR WINAPI lstrcpyW(LPWSTR lpString1, LPCWSTR lpString2);
LPWSTR WINAPI lstrcatW(LPWSTR lpString1, LPCWSTR lpString2);

}  // extern "C"
