// win_error.cpp - the calling thread's last error code.
#include "win.h"

namespace {
thread_local DWORD last_error = 0;
}

extern "C" DWORD GetLastError(void) {
    return last_error;
}
extern "C" void SetLastError(DWORD code) {
    last_error = code;
}
