// rt_os_posix.cpp - the runtime's operating-system calls on POSIX.
#include "rt_os.h"

#include <signal.h>

#include <cstdlib>

void rt_os_kill_self() {
    raise(SIGKILL);
    std::abort(); // not reached: SIGKILL cannot be caught
}
