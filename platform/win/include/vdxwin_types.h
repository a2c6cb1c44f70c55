/* vdxwin_types.h - the one Windows type the utility layer's public API
 * carries: a process HANDLE. The other Windows types stay in win.h, out of
 * the programs that embed the libraries. */
#ifndef VDX_WIN_TYPES_H
#define VDX_WIN_TYPES_H

typedef void *HANDLE;

#endif
