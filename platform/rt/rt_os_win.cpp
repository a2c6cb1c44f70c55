// rt_os_win.cpp - the runtime's operating-system calls on Windows.
#include "rt_os.h"

// rand_s is declared only when this is set before the C library's header.
#define _CRT_RAND_S
#include <stdlib.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>

void rt_os_kill_self() {
    // 137 is what a shell reports for a process killed by SIGKILL.
    TerminateProcess(GetCurrentProcess(), 137);
    std::abort();
}

bool rt_os_random(void *buf, size_t len) {
    auto *out = static_cast<unsigned char *>(buf);
    while (len > 0) {
        unsigned int word = 0;
        if (rand_s(&word) != 0) return false;
        size_t n = len < sizeof word ? len : sizeof word;
        std::memcpy(out, &word, n);
        out += n;
        len -= n;
    }
    return true;
}

// Every Windows this builds for has the process-wide write-buffer flush.
bool rt_os_barrier_register() {
    return true;
}

void rt_os_barrier_all() {
    FlushProcessWriteBuffers();
}

void *rt_os_aligned_alloc(size_t align, size_t size) {
    return _aligned_malloc(size, align);
}

void rt_os_aligned_free(void *p) {
    _aligned_free(p);
}

// No fork on Windows: a new process starts with a fresh runtime.
void rt_os_at_fork(void (*)(), void (*)(), void (*)()) {}
