// rt_os_win.cpp - the runtime's operating-system calls on Windows.

// rand_s is declared only when this is set before the C library's first
// header, which rt_os.h includes.
#define _CRT_RAND_S
#include "rt_os.h"
#include "rt_utf16.h"

#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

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
    // _aligned_malloc adds the alignment and its own bookkeeping to size
    // without checking, so a size near the top would wrap to a tiny block.
    if (align > SIZE_MAX / 2 || size > SIZE_MAX - 2 * align - 4 * sizeof(void *)) {
        errno = ENOMEM;
        return nullptr;
    }
    return _aligned_malloc(size, align);
}

void rt_os_aligned_free(void *p) {
    _aligned_free(p);
}

namespace {

bool letters(const char *&p, int n) {
    for (int i = 0; i < n; ++i, ++p)
        if (!((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z'))) return false;
    return true;
}

bool digits(const char *&p, int min, int max) {
    int n = 0;
    while (n < max && *p >= '0' && *p <= '9') {
        ++p;
        ++n;
    }
    return n >= min;
}

// The C library reads TZ only as a three-letter name, an offset
// [+-]h[h][:mm[:ss]] and an optional three-letter summer name (with the
// United States' rules); anything else it takes as UTC or misreads. A bare
// name is read as offset zero, right only for UTC and GMT.
bool crt_reads_tz(const char *tz) {
    const char *p = tz;
    if (!letters(p, 3)) return false;
    if (*p == '\0') return _stricmp(tz, "UTC") == 0 || _stricmp(tz, "GMT") == 0;
    if (*p == '+' || *p == '-') ++p;
    if (!digits(p, 1, 2)) return false;
    for (int part = 0; part < 2 && *p == ':'; ++part) {
        ++p;
        if (!digits(p, 2, 2)) return false;
    }
    if (*p == '\0') return true;
    return letters(p, 3) && *p == '\0';
}

// The system's zone, whatever TZ says.
bool system_local_time(const FILETIME &ft, struct tm *out) {
    SYSTEMTIME utc, local;
    if (!FileTimeToSystemTime(&ft, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
        return false;
    static const int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const int y = local.wYear;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    *out = {};
    out->tm_year = y - 1900;
    out->tm_mon = local.wMonth - 1;
    out->tm_mday = local.wDay;
    out->tm_hour = local.wHour;
    out->tm_min = local.wMinute;
    out->tm_sec = local.wSecond;
    out->tm_wday = local.wDayOfWeek;
    out->tm_yday = kDaysBefore[out->tm_mon] + local.wDay - 1 + (leap && local.wMonth > 2 ? 1 : 0);
    out->tm_isdst = -1;
    return true;
}

} // namespace

bool rt_os_local_now(struct tm *out, uint32_t *millis) {
    FILETIME ft;
    GetSystemTimePreciseAsFileTime(&ft);
    // 100-nanosecond ticks since 1601, and the ticks from then to 1970.
    uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    constexpr uint64_t kUnixEpoch = 116444736000000000ull;
    if (ticks < kUnixEpoch) return false;
    ticks -= kUnixEpoch;
    *millis = static_cast<uint32_t>(ticks % 10000000u / 10000u);
    const char *tz = std::getenv("TZ");
    if (tz != nullptr && *tz != '\0' && !crt_reads_tz(tz)) return system_local_time(ft, out);
    __time64_t seconds = static_cast<__time64_t>(ticks / 10000000u);
    return _localtime64_s(out, &seconds) == 0;
}

// The process's environment block is the one truth: the C library keeps a
// copy of its own that cannot hold an empty variable, and child processes
// are given the block. It is read and written in UTF-16, the system's own
// form, so that no character is lost to the code page; a value that is not
// valid UTF-16 reads as unset.
bool rt_os_getenv(const char *name, std::string *value) {
    std::wstring wname;
    if (!rt_utf8_to_utf16(name, &wname)) return false;
    std::wstring buf(256, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        DWORD n =
            GetEnvironmentVariableW(wname.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) {
            if (GetLastError() != ERROR_SUCCESS) return false;
            value->clear();
            return true;
        }
        if (n < buf.size()) return rt_utf16_to_utf8(buf.data(), n, value);
        buf.resize(n); // n counts the terminator when the buffer was short
    }
}

bool rt_os_setenv(const char *name, const char *value) {
    // A variable holds at most 32767 characters, "name=value" and its
    // terminator counted; the C library would accept more and keep garbage.
    constexpr size_t kMaxEntry = 32767;
    std::wstring wname, wvalue;
    if (!rt_utf8_to_utf16(name, &wname) || !rt_utf8_to_utf16(value, &wvalue)) return false;
    if (wname.size() + 1 + wvalue.size() + 1 > kMaxEntry) return false;
    if (!wvalue.empty()) return _wputenv_s(wname.c_str(), wvalue.c_str()) == 0;
    // The C library takes an empty value as removal; the variable stays, empty,
    // in the block.
    _wputenv_s(wname.c_str(), L"");
    return SetEnvironmentVariableW(wname.c_str(), L"") != 0;
}

int rt_os_open(const char *path, rt_os_open_mode mode) {
    int flags = _O_BINARY | _O_NOINHERIT;
    switch (mode) {
    case rt_os_open_mode::read:
        flags |= _O_RDONLY;
        break;
    case rt_os_open_mode::continue_file:
        flags |= _O_WRONLY | _O_APPEND;
        break;
    case rt_os_open_mode::read_write:
        flags |= _O_RDWR;
        break;
    case rt_os_open_mode::write:
        flags |= _O_WRONLY | _O_CREAT | _O_TRUNC;
        break;
    case rt_os_open_mode::append:
        flags |= _O_WRONLY | _O_CREAT | _O_APPEND;
        break;
    }
    std::wstring wide;
    if (!rt_utf16_path(path, &wide)) return -1;
    int fd = _wopen(wide.c_str(), flags, _S_IREAD | _S_IWRITE);
    if (fd < 0) return -1;
    struct _stati64 st;
    if (_fstati64(fd, &st) != 0 || (st.st_mode & _S_IFMT) == _S_IFDIR) {
        _close(fd);
        return -1;
    }
    return fd;
}

namespace {
// The C library counts in int.
unsigned int clamp_count(size_t len) {
    return len > INT_MAX ? INT_MAX : static_cast<unsigned int>(len);
}
} // namespace

long rt_os_read(int fd, void *buf, size_t len) {
    return _read(fd, buf, clamp_count(len));
}

long rt_os_write(int fd, const void *buf, size_t len) {
    return _write(fd, buf, clamp_count(len));
}

int64_t rt_os_seek(int fd, int64_t offset, int whence) {
    return _lseeki64(fd, offset, whence);
}

int64_t rt_os_size(int fd) {
    return _filelengthi64(fd);
}

bool rt_os_close(int fd) {
    return _close(fd) == 0;
}

bool rt_os_exists(const char *path) {
    std::wstring wide;
    return rt_utf16_path(path, &wide) &&
           GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool rt_os_current_folder(char *buf, size_t size) {
    DWORD n = GetCurrentDirectoryW(0, nullptr);
    if (n == 0) return false;
    std::wstring wide(n, L'\0');
    n = GetCurrentDirectoryW(n, wide.data());
    if (n == 0 || n >= wide.size()) return false;
    std::string folder;
    if (!rt_utf16_to_utf8(wide.data(), n, &folder) || folder.size() + 1 > size) return false;
    std::memcpy(buf, folder.c_str(), folder.size() + 1);
    return true;
}

bool rt_os_path_separator(char c) {
    return c == '/' || c == '\\';
}

void rt_os_stream_lock(FILE *f) {
    _lock_file(f);
}

void rt_os_stream_unlock(FILE *f) {
    _unlock_file(f);
}

int rt_os_stream_getc(FILE *f) {
    return _getc_nolock(f);
}

bool rt_os_stream_failed(FILE *f) {
    return ferror(f) != 0;
}

int rt_os_stream_seek(FILE *f, int64_t offset, int whence) {
    return _fseeki64(f, offset, whence);
}

int64_t rt_os_stream_tell(FILE *f) {
    return _ftelli64(f);
}

// No fork on Windows: a new process starts with a fresh runtime.
void rt_os_at_fork(void (*)(), void (*)(), void (*)()) {}

// Text mode would end the input at 0x1A and drop CRs; output keeps the text
// mode a console program is expected to have (lines end in CR LF).
void rt_os_stream_untranslated(FILE *f) {
    _setmode(_fileno(f), _O_BINARY);
}
