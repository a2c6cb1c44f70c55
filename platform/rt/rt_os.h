// rt_os.h - what the portable runtime asks of the operating system's back end
// (rt_os_posix.cpp on Linux, rt_os_win.cpp on Windows).
#ifndef VDX_RT_OS_H
#define VDX_RT_OS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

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

// The local date and time now, with the milliseconds into its second; false
// when the clock or the time zone cannot be read. The time zone is the one
// the C library takes from TZ.
bool rt_os_local_now(struct tm *out, uint32_t *millis);

// The value of an environment variable; false when it is not set. Callers
// hold the runtime's environment lock around these two calls.
bool rt_os_getenv(const char *name, std::string *value);
// Sets a variable; an empty value leaves the variable set and empty (also
// where the C library would take that as removal). False on failure.
bool rt_os_setenv(const char *name, const char *value);

// Files on the system's descriptors, opened without inheritance by child
// processes and without any translation of line ends.
enum class rt_os_open_mode {
    read,          // an existing file
    continue_file, // an existing file, writes at its end
    read_write,    // an existing file
    write,         // made or emptied
    append,        // made when missing, writes at its end
};
// A descriptor, or -1 when the file cannot be opened or is a folder.
int rt_os_open(const char *path, rt_os_open_mode mode);
// Bytes read (0 at the end of the file) or -1; interrupted calls are resumed.
long rt_os_read(int fd, void *buf, size_t len);
// Bytes written or -1; interrupted calls are resumed.
long rt_os_write(int fd, const void *buf, size_t len);
// The new offset or -1; whence is SEEK_SET, SEEK_CUR or SEEK_END.
int64_t rt_os_seek(int fd, int64_t offset, int whence);
// The file's size or -1.
int64_t rt_os_size(int fd);
bool rt_os_close(int fd);
bool rt_os_exists(const char *path);
bool rt_os_current_folder(char *buf, size_t size);
// Whether c separates a path's components.
bool rt_os_path_separator(char c);

// A stdio stream read one character at a time under its own lock, so that
// other threads' reads do not interleave with the caller's line.
void rt_os_stream_lock(FILE *f);
void rt_os_stream_unlock(FILE *f);
int rt_os_stream_getc(FILE *f);    // the lock is held
bool rt_os_stream_failed(FILE *f); // the lock is held
// Positions of stdio streams beyond 2 GiB.
int rt_os_stream_seek(FILE *f, int64_t offset, int whence);
int64_t rt_os_stream_tell(FILE *f);
// Reads of the stream see its bytes as they are (no CR dropped, no end at
// a control character); done before every read, as the descriptor may have
// been replaced since.
void rt_os_stream_untranslated(FILE *f);

// Handlers run around fork(): prepare in the forking thread before it, then
// parent in the parent and child in the new process. Nothing where the system
// has no fork.
void rt_os_at_fork(void (*prepare)(), void (*parent)(), void (*child)());

#endif
