/* vdxwin_types.h - the Windows base types of the stand-ins that the utility
 * layer's public API carries (a process HANDLE, DWORD statuses). Types and
 * constants only. */
#ifndef VDX_WIN_TYPES_H
#define VDX_WIN_TYPES_H

#include <stdint.h>

typedef int BOOL;
typedef uint32_t DWORD;
typedef void *HANDLE;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef uintptr_t SIZE_T;
#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

#endif
