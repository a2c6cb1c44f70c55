// win_error.cpp - the calling thread's last error code, and the one mapping
// of host errors onto it.
#include "win_internal.h"

#include <cerrno>

namespace {
thread_local DWORD last_error = 0;

// Reasons an image cannot be run at all; CreateProcess reports each as a
// missing file.
bool exec_failure(int err) noexcept {
    switch (err) {
    case ENOENT:
    case ENOTDIR:
    case EACCES:
    case EPERM:
    case ENOEXEC:
    case ELOOP:
    case ENAMETOOLONG:
    case EISDIR:
    case ETXTBSY:
        return true;
    default:
        return false;
    }
}
} // namespace

extern "C" DWORD GetLastError(void) {
    return last_error;
}
extern "C" void SetLastError(DWORD code) {
    last_error = code;
}

DWORD win::errno_to_error(int err, HostCall call) noexcept {
    switch (call) {
    case HostCall::file:
        break;
    case HostCall::folder:
        if (err == ENOENT) return ERROR_PATH_NOT_FOUND;
        break;
    case HostCall::exec:
        if (exec_failure(err)) return ERROR_FILE_NOT_FOUND;
        break;
    case HostCall::open_process:
        if (err == 0) return 0;
        return err == EPERM ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER;
    }
    switch (err) {
    case 0:
        return 0;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
        return kErrorDiskFull;
    case ENOMEM:
    case EAGAIN:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE:
        return kErrorTooManyOpenFiles;
    case EIO:
        return kErrorWriteFault;
    default:
        return kErrorGenFailure;
    }
}
