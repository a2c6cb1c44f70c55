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
#include <cstring>
#include <ctime>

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

namespace {

// The C library converts under one process-wide lock, which threads asking
// for the time at a high rate queue on. Within one second the local time
// stays the same while the zone does, so a thread converts each second once.
// The zone is known by the TZ text that tzset() reads, together with what
// tzset() publishes of it: the names and offsets alone would confuse two
// zones that share them but switch to summer time on other days.
struct LocalSecond {
    time_t second = -1;
    bool has_zone = false;
    char zone[256] = {};
    const char *names[2] = {};
    long offset = 0;
    int summer = 0;
    struct tm local = {};

    bool same_zone(const char *tz) const {
        if ((tz != nullptr) != has_zone || (tz != nullptr && std::strcmp(tz, zone) != 0))
            return false;
        return names[0] == tzname[0] && names[1] == tzname[1] && offset == timezone &&
               summer == daylight;
    }
    // False when the TZ text is too long to keep: then every call converts.
    bool keep_zone(const char *tz) {
        has_zone = tz != nullptr;
        if (tz != nullptr) {
            const size_t n = std::strlen(tz);
            if (n >= sizeof zone) return false;
            std::memcpy(zone, tz, n + 1);
        }
        names[0] = tzname[0];
        names[1] = tzname[1];
        offset = timezone;
        summer = daylight;
        return true;
    }
};

} // namespace

bool rt_os_local_now(struct tm *out, uint32_t *millis) {
    thread_local LocalSecond last;
    struct timespec ts;
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return false;
    const char *tz = std::getenv("TZ");
    if (ts.tv_sec != last.second || !last.same_zone(tz)) {
        // The zone is noted before converting: a change meanwhile makes the
        // next call convert again.
        last.second = -1;
        const bool keep = last.keep_zone(tz);
        if (!localtime_r(&ts.tv_sec, &last.local)) return false;
        if (keep) last.second = ts.tv_sec;
    }
    *out = last.local;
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
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

long rt_os_read(int fd, void *buf, size_t len) {
    for (;;) {
        ssize_t r = ::read(fd, buf, len);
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
    pthread_atfork(prepare, parent, child);
}

void rt_os_stream_untranslated(FILE *) {}
