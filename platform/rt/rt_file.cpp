// rt_file.cpp - the core runtime's file system: name and path objects, buffered
// files over the system's descriptors and the three standard files over stdio.
//
// The file system is process-wide; the rt_fs handle is accepted for the
// callers' sake and not read.
#include "rt.h"
#include "rt_fault.h"
#include "rt_os.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

// Name and path objects only carry their text, built by join; nothing checks it against the file
// system when it is made.
struct rt_fname {
    std::string text;
};

struct rt_fpath {
    std::string text;
};

namespace {

// Negative read statuses besides RT_FILE_EOF.
constexpr long kReadIoError = -3;
// Returned for bad arguments, access without read permission, a file that was never opened, or a
// read buffer that could not be allocated.
constexpr long kReadBadCall = -4;

// The size hint is clamped into this range to give the buffer capacity. A hint of 0 gives 16 KiB,
// and a hint of 4 MiB gives 1 MiB.
constexpr size_t kMinBuffer = 16 * 1024;
constexpr size_t kMaxBuffer = 1024 * 1024;

// The buffer holds either read-ahead or pending writes, never both. Leaving either state goes
// through settle.
enum class BufState { idle, reading, writing };

} // namespace

struct rt_file {
    int access = 0;
    int type = 0;
    int format = 0;
    std::string description;

    // Standard files write through stdio; others own a descriptor.
    FILE *stream = nullptr;
    int fd = -1;
    bool is_std = false;

    // Allocated on first use by ensure_buffer with cap bytes, so a file that is opened and closed
    // without I/O costs no buffer.
    std::unique_ptr<char[]> buf;
    size_t cap = 0;
    size_t rpos = 0; // next unread byte when reading
    size_t rlen = 0; // bytes valid in buf when reading, pending bytes when writing
    BufState state = BufState::idle;

    bool can_read() const { return access == RT_FILE_READ || access == RT_FILE_READWRITE; }
    // Every access except plain read may write, including continue and read-write.
    bool can_write() const { return access != RT_FILE_READ; }
};

namespace {

// Uses nothrow new, so allocation failure becomes a false result and the caller's error status
// rather than an exception.
bool ensure_buffer(rt_file *f) {
    if (f->buf) return true;
    f->buf.reset(new (std::nothrow) char[f->cap]);
    return f->buf != nullptr;
}

// Loops over short writes until everything is out. A failed write abandons the rest, and the
// caller cannot tell how much was written.
bool write_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        long w = rt_os_write(fd, p, n);
        if (w < 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Pending writes go out; read-ahead is given back to the descriptor so that
// its offset is the caller's logical position again.
bool settle(rt_file *f) {
    if (f->state == BufState::writing) {
        bool ok = write_all(f->fd, f->buf.get(), f->rlen);
        f->rlen = 0;
        f->state = BufState::idle;
        return ok;
    }
    if (f->state == BufState::reading) {
        // Example: rlen 100 and rpos 40 mean 60 bytes were read from the descriptor but not
        // consumed, so the offset is moved back by 60.
        int64_t ahead = static_cast<int64_t>(f->rlen - f->rpos);
        f->rpos = f->rlen = 0;
        f->state = BufState::idle;
        if (ahead > 0 && rt_os_seek(f->fd, -ahead, SEEK_CUR) < 0) return false;
    }
    return true;
}

// Refills the read buffer, keeping the unread tail at its front. Returns the
// bytes added, 0 at end of file, -1 on error.
long refill(rt_file *f) {
    // Switching from writing to reading first flushes pending bytes, so the read starts at the
    // logical position.
    if (f->state != BufState::reading) {
        if (!settle(f)) return -1;
        f->state = BufState::reading;
        f->rpos = f->rlen = 0;
    }
    // The unread tail moves to the front so the whole free space after it can be filled in one
    // read.
    if (f->rpos > 0) {
        std::memmove(f->buf.get(), f->buf.get() + f->rpos, f->rlen - f->rpos);
        f->rlen -= f->rpos;
        f->rpos = 0;
    }
    long r = rt_os_read(f->fd, f->buf.get() + f->rlen, f->cap - f->rlen);
    if (r > 0) f->rlen += static_cast<size_t>(r);
    return r;
}

// One line per call, its line end included; a line longer than size comes in
// pieces. Lines are cut from the buffer, so only a refill costs a system call.
long read_record(rt_file *f, char *out, size_t size) {
    size_t done = 0;
    for (;;) {
        size_t avail = f->state == BufState::reading ? f->rlen - f->rpos : 0;
        if (avail > 0) {
            const char *start = f->buf.get() + f->rpos;
            size_t room = size - done;
            size_t scan = avail < room ? avail : room;
            const void *nl = std::memchr(start, '\n', scan);
            // n includes the newline itself. Without one, the whole scanned span is taken.
            size_t n = nl ? static_cast<size_t>(static_cast<const char *>(nl) - start) + 1 : scan;
            std::memcpy(out + done, start, n);
            f->rpos += n;
            done += n;
            if (nl || done == size) return static_cast<long>(done);
        }
        long r = refill(f);
        // Bytes already gathered are returned in preference to the error. The error is reported on
        // a later call only if the read fails again.
        if (r < 0) return done > 0 ? static_cast<long>(done) : kReadIoError;
        if (r == 0) // the last line may lack its line end
            return done > 0 ? static_cast<long>(done) : RT_FILE_EOF;
    }
}

// Fills the caller's buffer across refills, and stops short only at end of file or on an error
// after some bytes have been read.
long read_stream(rt_file *f, char *out, size_t size) {
    size_t done = 0;
    while (done < size) {
        size_t avail = f->state == BufState::reading ? f->rlen - f->rpos : 0;
        if (avail > 0) {
            size_t n = avail < size - done ? avail : size - done;
            std::memcpy(out + done, f->buf.get() + f->rpos, n);
            f->rpos += n;
            done += n;
            continue;
        }
        long r;
        // Any read-ahead was used up above (avail is 0 here), so reading straight into the caller
        // keeps the byte order while skipping a copy.
        if (size - done >= f->cap) {
            // Large requests bypass the buffer.
            if (f->state != BufState::reading) {
                if (!settle(f)) return kReadIoError;
                f->state = BufState::reading;
            }
            f->rpos = f->rlen = 0;
            r = rt_os_read(f->fd, out + done, size - done);
            if (r > 0) done += static_cast<size_t>(r);
        } else {
            r = refill(f);
        }
        if (r < 0) return done > 0 ? static_cast<long>(done) : kReadIoError;
        if (r == 0) break;
    }
    return done > 0 ? static_cast<long>(done) : RT_FILE_EOF;
}

// Standard input is read through stdio. Stream type takes whatever one fread gives. Record type
// reads character by character under the stream lock, so a line is not interleaved with other
// threads' reads.
long read_std(rt_file *f, char *out, size_t size) {
    rt_os_stream_untranslated(f->stream);
    if (f->type == RT_FILE_STREAM) {
        size_t n = std::fread(out, 1, size, f->stream);
        if (n > 0) return static_cast<long>(n);
        return std::ferror(f->stream) ? kReadIoError : RT_FILE_EOF;
    }
    size_t n = 0;
    rt_os_stream_lock(f->stream);
    while (n < size) {
        int c = rt_os_stream_getc(f->stream);
        if (c == EOF) break;
        out[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    bool failed = rt_os_stream_failed(f->stream);
    rt_os_stream_unlock(f->stream);
    if (n > 0) return static_cast<long>(n);
    return failed ? kReadIoError : RT_FILE_EOF;
}

// Index 0 is stdin for reading; 1 and 2 are stdout and stderr in append mode. All three are record
// type and built once, on first use.
rt_file *std_file(int index) {
    // Never destroyed: code that runs during exit may still write to them.
    static rt_file *const files = [] {
        auto *f = new rt_file[3];
        FILE *streams[3] = {stdin, stdout, stderr};
        for (int i = 0; i < 3; ++i) {
            f[i].is_std = true;
            f[i].stream = streams[i];
            f[i].access = i == 0 ? RT_FILE_READ : RT_FILE_APPEND;
            f[i].type = RT_FILE_RECORD;
        }
        return f;
    }();
    return &files[index];
}

// Accepts exactly the five access codes; rt_file_create refuses anything else.
bool valid_access(int access) {
    switch (access) {
    case RT_FILE_READ:
    case RT_FILE_CONTINUE:
    case RT_FILE_READWRITE:
    case RT_FILE_WRITE:
    case RT_FILE_APPEND:
        return true;
    default:
        return false;
    }
}

// Adds '/' only when dir is non-empty and does not already end in a separator. "a" with "b" gives
// "a/b", "a/" with "b" gives "a/b", and "" with "b" gives "b".
std::string join(const std::string &dir, const char *text, size_t len) {
    std::string out = dir;
    if (!out.empty() && !rt_os_path_separator(out.back())) out += '/';
    out.append(text, len);
    return out;
}

} // namespace

extern "C" rt_file *rt_file_std(rt_fs *, int index) {
    if (index < 0 || index > 2) return nullptr;
    return std_file(index);
}

// An empty name is refused, while a path may be empty. The directory is optional, and without it
// the text is used as given.
extern "C" rt_fname *rt_file_make_name(rt_fs *, rt_fpath *dir, const char *text, uint32_t, int) {
    if (!text || !*text) return nullptr;
    std::string full = dir ? join(dir->text, text, std::strlen(text)) : std::string(text);
    return new (std::nothrow) rt_fname{std::move(full)};
}

extern "C" rt_fpath *rt_file_make_path(rt_fs *, rt_fpath *base, const char *text, int) {
    if (!text) return nullptr;
    std::string full = base ? join(base->text, text, std::strlen(text)) : std::string(text);
    return new (std::nothrow) rt_fpath{std::move(full)};
}

extern "C" int rt_file_path_append(rt_fs *, rt_fpath *path, const char *component, size_t len) {
    if (!path || !component || len == 0) return -1;
    // One component only: a separator or an embedded zero would change what
    // the path names.
    for (size_t i = 0; i < len; ++i)
        if (component[i] == '\0' || rt_os_path_separator(component[i])) return -1;
    // An empty path takes the component unchanged, so join never puts a leading '/' on it.
    if (path->text.empty())
        path->text.assign(component, len);
    else
        path->text = join(path->text, component, len);
    return 0;
}

// Returns an unopened file object; rt_file_open must succeed before reads or writes. A size hint
// of 20000 gives a 20000-byte buffer.
extern "C" rt_file *rt_file_create(rt_fs *, int access, int type, int format, uint32_t size_hint,
                                   int, const char *description) {
    if (!valid_access(access) || (type != RT_FILE_RECORD && type != RT_FILE_STREAM)) return nullptr;
    auto *f = new (std::nothrow) rt_file;
    if (!f) return nullptr;
    f->access = access;
    f->type = type;
    f->format = format;
    if (description) f->description = description;
    size_t cap = size_hint;
    f->cap = cap < kMinBuffer ? kMinBuffer : cap > kMaxBuffer ? kMaxBuffer : cap;
    return f;
}

extern "C" int rt_file_open(rt_fs *, rt_file *file, rt_fname *name) {
    // A file that already has a descriptor cannot be opened again, and standard files are never
    // opened by name.
    if (!file || !name || file->is_std || file->fd >= 0) return -1;
    // The injected open failure is checked before any system call, so nothing has to be undone.
    if (rt_fault_hit(RT_FAULT_OPEN)) return -1;
    rt_os_open_mode mode;
    switch (file->access) {
    case RT_FILE_READ:
        mode = rt_os_open_mode::read;
        break;
    case RT_FILE_CONTINUE:
        mode = rt_os_open_mode::continue_file;
        break;
    case RT_FILE_READWRITE:
        // An existing file: read-write never creates.
        mode = rt_os_open_mode::read_write;
        break;
    case RT_FILE_WRITE:
        mode = rt_os_open_mode::write;
        break;
    case RT_FILE_APPEND:
        mode = rt_os_open_mode::append;
        break;
    default:
        return -1;
    }
    int fd = rt_os_open(name->text.c_str(), mode);
    if (fd < 0) return -1;
    // Continued files report their end as the position from the start.
    const bool at_end = mode == rt_os_open_mode::continue_file || mode == rt_os_open_mode::append;
    // On seek failure the new descriptor is closed, and the file object stays unopened.
    if (at_end && rt_os_seek(fd, 0, SEEK_END) < 0) {
        rt_os_close(fd);
        return -1;
    }
    file->fd = fd;
    file->state = BufState::idle;
    file->rpos = file->rlen = 0;
    return 0;
}

// Returns a byte count, RT_FILE_EOF, kReadIoError or kReadBadCall. A zero size returns 0 without
// touching the file or its buffer.
extern "C" long rt_file_read(rt_fs *, rt_file *file, void *buf, long size) {
    if (!file || !buf || size < 0 || !file->can_read()) return kReadBadCall;
    if (size == 0) return 0;
    char *out = static_cast<char *>(buf);
    if (file->is_std) return read_std(file, out, static_cast<size_t>(size));
    if (file->fd < 0 || !ensure_buffer(file)) return kReadBadCall;
    if (file->type == RT_FILE_RECORD) return read_record(file, out, static_cast<size_t>(size));
    return read_stream(file, out, static_cast<size_t>(size));
}

extern "C" long rt_file_write(rt_fs *, rt_file *file, const void *buf, long len) {
    // Returns len on success, so a partial write is never reported as a count, only as
    // RT_FILE_EWRITE.
    if (!file || (!buf && len != 0) || len < 0 || !file->can_write()) return RT_FILE_EWRITE;
    if (rt_fault_hit(RT_FAULT_WRITE)) return RT_FILE_EWRITE;
    size_t n = static_cast<size_t>(len);
    if (file->is_std) {
        if (n > 0 && std::fwrite(buf, 1, n, file->stream) != n) return RT_FILE_EWRITE;
        return len;
    }
    if (file->fd < 0 || !ensure_buffer(file)) return RT_FILE_EWRITE;
    if (file->state != BufState::writing) {
        if (!settle(file)) return RT_FILE_EWRITE;
        file->state = BufState::writing;
        file->rlen = 0;
    }
    const char *p = static_cast<const char *>(buf);
    // Small writes that fit in the buffer cost no system call until the buffer fills or the file
    // is settled.
    if (file->rlen + n <= file->cap) {
        std::memcpy(file->buf.get() + file->rlen, p, n);
        file->rlen += n;
        return len;
    }
    // Pending bytes go out first to keep the order. Example: with cap 16384, 16000 bytes pending
    // and 1000 new, 16000 are written and the 1000 become the new pending data.
    bool ok = write_all(file->fd, file->buf.get(), file->rlen);
    file->rlen = 0;
    if (!ok) return RT_FILE_EWRITE;
    if (n >= file->cap) return write_all(file->fd, p, n) ? len : RT_FILE_EWRITE;
    std::memcpy(file->buf.get(), p, n);
    file->rlen = n;
    return len;
}

// The offset is magnitude, forward when direction is nonzero and backward otherwise. Origin 0 is
// the start, 1 the current position, and 2 the end. Settling first makes the descriptor's offset
// match the caller's position.
extern "C" int rt_file_seek(rt_fs *, rt_file *file, int origin, uint32_t magnitude,
                            uint8_t direction) {
    if (!file || origin < 0 || origin > 2) return -1;
    int64_t delta = direction ? static_cast<int64_t>(magnitude) : -static_cast<int64_t>(magnitude);
    static const int whence[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (file->is_std) return rt_os_stream_seek(file->stream, delta, whence[origin]) == 0 ? 0 : -1;
    if (file->fd < 0 || !settle(file)) return -1;
    int64_t base = 0;
    if (origin == 1)
        base = rt_os_seek(file->fd, 0, SEEK_CUR);
    else if (origin == 2)
        base = rt_os_size(file->fd);
    // Example: origin 2 with magnitude 10 backward on a 100-byte file moves to 90. A result before
    // byte 0 is refused without moving.
    if (base < 0 || base + delta < 0) return -1;
    return rt_os_seek(file->fd, base + delta, SEEK_SET) < 0 ? -1 : 0;
}

// The descriptor's offset is corrected by the buffer: unread read-ahead is subtracted and pending
// writes are added. For example, offset 500 with 60 unread bytes reports 440.
extern "C" int rt_file_tell(rt_fs *, rt_file *file, uint32_t *position) {
    if (!file || !position) return -1;
    int64_t pos;
    if (file->is_std) {
        pos = rt_os_stream_tell(file->stream);
    } else {
        if (file->fd < 0) return -1;
        pos = rt_os_seek(file->fd, 0, SEEK_CUR);
        if (pos >= 0 && file->state == BufState::reading)
            pos -= static_cast<int64_t>(file->rlen - file->rpos);
        else if (pos >= 0 && file->state == BufState::writing)
            pos += static_cast<int64_t>(file->rlen);
    }
    // Positions that do not fit the caller's 32-bit result are refused rather than truncated.
    if (pos < 0 || pos > static_cast<int64_t>(std::numeric_limits<uint32_t>::max())) return -1;
    *position = static_cast<uint32_t>(pos);
    return 0;
}

// Only pending writes need work. Read-ahead is left in place, and flushing stdin is a successful
// no-op.
extern "C" int rt_file_flush(rt_fs *, rt_file *file) {
    if (!file) return -1;
    if (rt_fault_hit(RT_FAULT_WRITE)) return -1;
    if (file->is_std) return file->stream == stdin || std::fflush(file->stream) == 0 ? 0 : -1;
    if (file->fd < 0) return -1;
    if (file->state != BufState::writing) return 0;
    return settle(file) ? 0 : -1;
}

// The object is freed on every path, even when flushing or closing fails, so the handle must not
// be used after this call whatever it returns.
extern "C" int rt_file_close(rt_fs *, rt_file *file) {
    if (!file) return -1;
    // The process's standard streams stay open for everybody else.
    if (file->is_std) return file->stream == stdin || std::fflush(file->stream) == 0 ? 0 : -1;
    std::unique_ptr<rt_file> owned(file);
    if (file->fd < 0) return 0;
    // The flush result is held rather than returned at once, so the descriptor is still closed
    // when the flush fails.
    bool ok = file->state != BufState::writing || settle(file);
    ok = rt_os_close(file->fd) && ok;
    return ok ? 0 : -1;
}

// Pending buffered writes are discarded and close errors ignored. Standard files are neither
// flushed nor freed.
extern "C" int rt_file_abort(rt_fs *, rt_file *file) {
    if (!file) return -1;
    if (file->is_std) return 0;
    std::unique_ptr<rt_file> owned(file);
    if (file->fd >= 0) rt_os_close(file->fd);
    return 0;
}

extern "C" int rt_file_exists(rt_fs *, rt_fname *name) {
    if (!name) return 0;
    return rt_os_exists(name->text.c_str()) ? 1 : 0;
}

extern "C" void rt_file_free_name(rt_fs *, rt_fname *name) {
    delete name;
}

extern "C" void rt_file_free_path(rt_fs *, rt_fpath *path) {
    delete path;
}

// The pointer stays valid only until the name is freed with rt_file_free_name.
extern "C" const char *rt_file_name_text(rt_fs *, const rt_fname *name) {
    return name ? name->text.c_str() : nullptr;
}

// Reports success as 0 and failure as 1, the opposite of the truth-valued returns elsewhere in
// this layer.
extern "C" int rt_file_current_folder(char *buf, size_t size) {
    if (buf == nullptr || size == 0) return 1;
    return rt_os_current_folder(buf, size) ? 0 : 1;
}
