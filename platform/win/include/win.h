/* win.h - the Windows kernel, Windows Sockets and runtime-library calls that
 * the utility layer and the controller make: the system's own on Windows,
 * Linux stand-ins elsewhere. */
#ifndef VDX_WIN_H
#define VDX_WIN_H

#include <stddef.h>
#include <stdint.h>

#include "vdxwin_types.h"

#ifdef _WIN32
/* On Windows the calls are the system's own. */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <process.h>
#include <string.h>
#include <winsock2.h>
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif
/* The real host name; -1 when it does not fit namelen bytes with its
 * terminator (nothing is filled then). */
int win_gethostname(char *name, int namelen);

/* Text is UTF-8 inside, as on Linux; Windows hands it over and takes it in
 * UTF-16. */

/* The program's arguments in UTF-8, from the UTF-16 command line, with their
 * count in argc; they live as long as the process. Null when the command line
 * is not valid UTF-16. */
char **win_utf8_argv(int *argc);

/* A path as Windows resolves it (from the current folder, or from the current
 * folder of the drive it names), in UTF-8 into full: size bytes with the
 * terminator. 0 when done; -1 when it does not fit or is not valid UTF-8. */
int win_full_path(const char *path, char *full, size_t size);

/* The UTF-16 units of a UTF-8 text; (size_t)-1 when it is not valid UTF-8. */
size_t win_utf16_units(const char *text);
#ifdef __cplusplus
}
#endif

#else

typedef int BOOL;
typedef uint32_t DWORD;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef uintptr_t SIZE_T;
#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

/* The stand-ins keep the Windows names in our sources but link under names
 * of our own, so that a program that defines or imports a function of the
 * same name (Sleep, CloseHandle, ...) and links our static libraries keeps
 * its own. */
#define GetLastError vdx_win_GetLastError
#define SetLastError vdx_win_SetLastError
#define Sleep vdx_win_Sleep
#define TlsAlloc vdx_win_TlsAlloc
#define TlsGetValue vdx_win_TlsGetValue
#define TlsSetValue vdx_win_TlsSetValue
#define TlsFree vdx_win_TlsFree
#define OpenProcess vdx_win_OpenProcess
#define CloseHandle vdx_win_CloseHandle
#define TerminateProcess vdx_win_TerminateProcess
#define VirtualQueryEx vdx_win_VirtualQueryEx
#define GlobalMemoryStatus vdx_win_GlobalMemoryStatus
#define WSAStartup vdx_win_WSAStartup
#define WSACleanup vdx_win_WSACleanup
/* The runtime library's own names, reserved on purpose. */
#define _stricmp vdx_win_stricmp // NOLINT(bugprone-reserved-identifier)
#define _getpid vdx_win_getpid   // NOLINT(bugprone-reserved-identifier)

#ifdef __cplusplus
extern "C" {
#endif

/* Error codes of GetLastError. */
#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_INVALID_NAME 123u

DWORD GetLastError(void);
void SetLastError(DWORD code);
/* 0 gives up the rest of the time slice. */
void Sleep(DWORD milliseconds);

/* Thread-local storage. */
#define TLS_OUT_OF_INDEXES 0xFFFFFFFFu
DWORD TlsAlloc(void);
LPVOID TlsGetValue(DWORD index);
BOOL TlsSetValue(DWORD index, LPVOID value);
BOOL TlsFree(DWORD index);

/* Processes. */
#define PROCESS_TERMINATE 0x0001u
#define PROCESS_VM_READ 0x0010u
#define PROCESS_QUERY_INFORMATION 0x0400u
HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD pid);
BOOL CloseHandle(HANDLE h);
BOOL TerminateProcess(HANDLE h, unsigned exit_code);

#define MEM_COMMIT 0x1000u
#define MEM_RESERVE 0x2000u
#define MEM_FREE 0x10000u
typedef struct MEMORY_BASIC_INFORMATION {
    void *BaseAddress;
    void *AllocationBase;
    DWORD AllocationProtect;
    SIZE_T RegionSize;
    DWORD State;
    DWORD Protect;
    DWORD Type;
} MEMORY_BASIC_INFORMATION;
/* Describes the region of the process's address space that holds address,
 * from its real mappings; returns sizeof the record, or 0 past the end. */
SIZE_T VirtualQueryEx(HANDLE process, LPCVOID address, MEMORY_BASIC_INFORMATION *info, SIZE_T size);

typedef struct MEMORYSTATUS {
    DWORD dwLength;
    DWORD dwMemoryLoad;
    SIZE_T dwTotalPhys;
    SIZE_T dwAvailPhys;
    SIZE_T dwTotalPageFile;
    SIZE_T dwAvailPageFile;
    SIZE_T dwTotalVirtual;
    SIZE_T dwAvailVirtual;
} MEMORYSTATUS;
void GlobalMemoryStatus(MEMORYSTATUS *status);

/* Windows Sockets. */
typedef struct WSADATA {
    uint16_t wVersion;
    uint16_t wHighVersion;
    char szDescription[257];
    char szSystemStatus[129];
} WSADATA;
int WSAStartup(uint16_t version, WSADATA *data);
int WSACleanup(void);
/* The real host name; -1 when it does not fit namelen bytes with its
 * terminator (nothing is filled then). */
int win_gethostname(char *name, int namelen);

/* Text is UTF-8 inside, as on Linux; Windows hands it over and takes it in
 * UTF-16. */

/* The program's arguments in UTF-8, from the UTF-16 command line, with their
 * count in argc; they live as long as the process. Null when the command line
 * is not valid UTF-16. */
char **win_utf8_argv(int *argc);

/* A path as Windows resolves it (from the current folder, or from the current
 * folder of the drive it names), in UTF-8 into full: size bytes with the
 * terminator. 0 when done; -1 when it does not fit or is not valid UTF-8. */
int win_full_path(const char *path, char *full, size_t size);

/* The UTF-16 units of a UTF-8 text; (size_t)-1 when it is not valid UTF-8. */
size_t win_utf16_units(const char *text);

/* Runtime library. */
int _stricmp(const char *a, const char *b);
int _getpid(void);

#ifdef __cplusplus
}
#endif

#endif /* _WIN32 */

#endif
