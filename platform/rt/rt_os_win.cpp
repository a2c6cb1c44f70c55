// rt_os_win.cpp - the runtime's operating-system calls on Windows.
#include "rt_os.h"

#include <windows.h>

#include <cstdlib>

void rt_os_kill_self() {
    // 137 is what a shell reports for a process killed by SIGKILL.
    TerminateProcess(GetCurrentProcess(), 137);
    std::abort();
}
