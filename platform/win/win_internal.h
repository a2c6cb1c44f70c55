/* win_internal.h - pieces shared by the modules of the Windows stand-in and
 * never installed: the one place where a host error (errno) becomes the
 * error code that GetLastError reports. */
#ifndef VDX_WIN_INTERNAL_H
#define VDX_WIN_INTERNAL_H

#include "win.h"

namespace win {

/* Codes a host error can become beyond those win.h names. */
constexpr DWORD kErrorTooManyOpenFiles = 4;
constexpr DWORD kErrorWriteFault = 29; /* I/O error while writing */
constexpr DWORD kErrorGenFailure = 31;
constexpr DWORD kErrorDiskFull = 112; /* no space left */

/* The call that failed: Windows reports the same host failure differently
 * depending on what was asked of it. */
enum class HostCall {
    file,         /* opening, reading, writing or removing a file */
    folder,       /* reaching a folder: a missing one is a path not found */
    exec,         /* running an image: any reason it cannot run is a missing file */
    open_process, /* opening a process: anything but a refusal is a bad process id */
};

/* 0 for 0, else the error code for err after a failed call of that kind. */
DWORD errno_to_error(int err, HostCall call = HostCall::file) noexcept;

} // namespace win

#endif
