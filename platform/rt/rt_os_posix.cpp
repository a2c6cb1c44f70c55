// rt_os_posix.cpp - the runtime's operating-system calls on POSIX.
#include "rt_os.h"

#include <linux/membarrier.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

void rt_os_kill_self() {
    raise(SIGKILL);
    std::abort(); // not reached: SIGKILL cannot be caught
}

bool rt_os_random(void *buf, size_t len) {
    return getrandom(buf, len, GRND_NONBLOCK) == static_cast<ssize_t>(len);
}

bool rt_os_barrier_register() {
    return syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}

void rt_os_barrier_all() {
    syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
}

void *rt_os_aligned_alloc(size_t align, size_t size) {
    void *p = nullptr;
    return posix_memalign(&p, align, size) == 0 ? p : nullptr;
}

void rt_os_aligned_free(void *p) {
    std::free(p);
}

void rt_os_at_fork(void (*prepare)(), void (*parent)(), void (*child)()) {
    pthread_atfork(prepare, parent, child);
}
