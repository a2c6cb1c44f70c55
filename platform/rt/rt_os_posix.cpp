// rt_os_posix.cpp - the runtime's operating-system calls on POSIX.
#include "rt_os.h"

#include <fcntl.h>
#include <linux/membarrier.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

void rt_os_kill_self() {
    // Raising SIGKILL ends the process the way an outside kill would: no handlers run and no stdio
    // buffers are flushed.
    raise(SIGKILL);
    std::abort(); // not reached: SIGKILL cannot be caught
}

bool rt_os_random(void *buf, size_t len) {
    // GRND_NONBLOCK makes getrandom fail instead of waiting while the kernel pool is not yet
    // ready. A short count also yields false, so the caller falls back.
    return getrandom(buf, len, GRND_NONBLOCK) == static_cast<ssize_t>(len);
}

bool rt_os_barrier_register() {
    // The kernel refuses the expedited barrier from a process that has not registered, so this
    // must run before rt_os_barrier_all. It also returns false on kernels without membarrier.
    return syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}

void rt_os_barrier_all() {
    syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
}

void *rt_os_aligned_alloc(size_t align, size_t size) {
    void *p = nullptr;
    // posix_memalign reports failure through its return value, not errno, so p is used only when
    // that value is 0. An align that is not a power-of-two multiple of sizeof(void *) also gives
    // null.
    return posix_memalign(&p, align, size) == 0 ? p : nullptr;
}

void rt_os_aligned_free(void *p) {
    std::free(p);
}

bool rt_os_local_now(struct tm *out, uint32_t *millis) {
    struct timespec ts;
    // localtime_r applies the zone from TZ. Milliseconds are the truncated nanoseconds, so
    // 987654321 ns gives 987.
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || !localtime_r(&ts.tv_sec, out)) return false;
    *millis = static_cast<uint32_t>(ts.tv_nsec / 1000000);
    return true;
}

bool rt_os_getenv(const char *name, std::string *value) {
    const char *text = std::getenv(name);
    if (text == nullptr) return false;
    value->assign(text);
    return true;
}

bool rt_os_setenv(const char *name, const char *value) {
    return setenv(name, value, 1) == 0;
}

int rt_os_open(const char *path, rt_os_open_mode mode) {
    // O_CLOEXEC keeps the descriptor out of programs started by exec.
    int flags = O_CLOEXEC;
    switch (mode) {
    case rt_os_open_mode::read:
        flags |= O_RDONLY;
        break;
    case rt_os_open_mode::continue_file:
        flags |= O_WRONLY | O_APPEND;
        break;
    case rt_os_open_mode::read_write:
        flags |= O_RDWR;
        break;
    case rt_os_open_mode::write:
        flags |= O_WRONLY | O_CREAT | O_TRUNC;
        break;
    case rt_os_open_mode::append:
        flags |= O_WRONLY | O_CREAT | O_APPEND;
        break;
    }
    int fd;
    do
        fd = ::open(path, flags, 0640);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st;
    // POSIX lets a folder be opened read-only, so folders are caught after opening and their
    // descriptor is closed.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

long rt_os_read(int fd, void *buf, size_t len) {
    for (;;) {
        ssize_t r = ::read(fd, buf, len);
        // Only EINTR is retried; a short count goes back to the caller as it is.
        if (r < 0 && errno == EINTR) continue;
        return static_cast<long>(r);
    }
}

long rt_os_write(int fd, const void *buf, size_t len) {
    for (;;) {
        ssize_t w = ::write(fd, buf, len);
        if (w < 0 && errno == EINTR) continue;
        return static_cast<long>(w);
    }
}

int64_t rt_os_seek(int fd, int64_t offset, int whence) {
    return ::lseek(fd, static_cast<off_t>(offset), whence);
}

int64_t rt_os_size(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 ? st.st_size : -1;
}

bool rt_os_close(int fd) {
    return ::close(fd) == 0;
}

bool rt_os_exists(const char *path) {
    struct stat st;
    return ::stat(path, &st) == 0;
}

bool rt_os_current_folder(char *buf, size_t size) {
    // getcwd fails when size cannot hold the path and its terminator.
    return getcwd(buf, size) != nullptr;
}

bool rt_os_path_separator(char c) {
    return c == '/';
}

void rt_os_stream_lock(FILE *f) {
    flockfile(f);
}

void rt_os_stream_unlock(FILE *f) {
    funlockfile(f);
}

int rt_os_stream_getc(FILE *f) {
    return getc_unlocked(f);
}

bool rt_os_stream_failed(FILE *f) {
    return ferror_unlocked(f) != 0;
}

int rt_os_stream_seek(FILE *f, int64_t offset, int whence) {
    return fseeko(f, static_cast<off_t>(offset), whence);
}

int64_t rt_os_stream_tell(FILE *f) {
    return ftello(f);
}

void rt_os_at_fork(void (*prepare)(), void (*parent)(), void (*child)()) {
    // Repeated registrations accumulate: prepare handlers run in reverse order, parent and child
    // handlers in order.
    pthread_atfork(prepare, parent, child);
}

// POSIX stdio does no line-end or control-character translation, so there is nothing to undo.
void rt_os_stream_untranslated(FILE *) {}
