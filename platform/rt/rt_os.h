// rt_os.h - what the portable runtime asks of the operating system's back end
// (rt_os_posix.cpp on Linux, rt_os_win.cpp on Windows).
#ifndef VDX_RT_OS_H
#define VDX_RT_OS_H

#include <cstddef>

// Ends the process at once, as an outside kill would: no handlers, no
// flushing, no exit code the program chose.
[[noreturn]] void rt_os_kill_self();

// Fills the buffer from the system's random source without blocking; false
// when it cannot, so that the caller falls back to a weaker seed.
bool rt_os_random(void *buf, size_t len);

// Memory aligned to `align` (a power of two); free it only with
// rt_os_aligned_free, since Windows keeps such blocks apart from malloc's.
void *rt_os_aligned_alloc(size_t align, size_t size);
void rt_os_aligned_free(void *p);

// A process-wide memory barrier: after rt_os_barrier_all returns, every
// thread of the process has passed a full fence. Register once first; false
// when the system has no such barrier.
bool rt_os_barrier_register();
void rt_os_barrier_all();

// Handlers run around fork(): prepare in the forking thread before it, then
// parent in the parent and child in the new process. Nothing where the system
// has no fork.
void rt_os_at_fork(void (*prepare)(), void (*parent)(), void (*child)());

#endif
