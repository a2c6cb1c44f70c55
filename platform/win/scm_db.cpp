// scm_db.cpp - the service database: a private folder with one record file
// per service and a lock file that serialises every change.
#include "scm_internal.h"

#include "rt_fault.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace scm {

namespace {

constexpr const char *kLockFile = "scm.lock";
constexpr const char *kTempPrefix = ".tmp-";
constexpr const char *kStopPrefix = ".stop-";
constexpr const char *kClaimSuffix = ".name";
constexpr const char *kIndexMark = "names indexed";
constexpr const char *kSystemDatabase = "/var/lib/vdx-scm";

// Injected failures look like what the system would have said.
int open_file(const std::string &path, int flags, mode_t mode = 0) {
    if (rt_fault_hit(RT_FAULT_OPEN)) {
        errno = EACCES;
        return -1;
    }
    int fd;
    do
        fd = open(path.c_str(), flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int sync_fd(int fd) {
    if (rt_fault_hit(RT_FAULT_FSYNC)) {
        errno = EIO;
        return -1;
    }
    return fsync(fd);
}

} // namespace

DWORD sync_dir(const std::string &dir) {
    int fd = open_file(dir, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return errno_to_error(errno);
    int rc = sync_fd(fd);
    int err = errno;
    close(fd);
    return rc == 0 ? 0 : errno_to_error(err);
}

namespace {

bool write_all(int fd, const std::string &data) {
    size_t done = 0;
    while (done < data.size()) {
        if (rt_fault_hit(RT_FAULT_WRITE)) {
            errno = ENOSPC;
            return false;
        }
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool ends_with(const std::string &s, std::string_view suffix) {
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix.data(), suffix.size()) == 0;
}

// Creates one folder level private to the caller; an existing one is fine.
DWORD make_private_dir(const std::string &path) {
    if (mkdir(path.c_str(), 0700) == 0) {
        // The umask may have taken bits away; it can never have added any,
        // but make the mode exact so the folder reads as intended.
        chmod(path.c_str(), 0700);
        return 0;
    }
    if (errno == EEXIST) return 0;
    return errno_to_error(errno, win::HostCall::folder);
}

// Opens a file of the database without following a symlink or waiting on
// a FIFO, and makes sure it is a regular file of the folder's owner (the
// caller: the folder was checked to be ours). Any other thing sits in the
// folder only if someone planted it: it is named on standard error and
// refused with 5 (access denied); errno tells other failures.
int open_own_file(const std::string &path, int flags, mode_t mode, bool *foreign) {
    *foreign = false;
    int fd = open_file(path, flags | O_NOFOLLOW | O_NONBLOCK, mode);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENXIO || errno == EISDIR || errno == EWOULDBLOCK) {
            *foreign = true;
            fprintf(stderr, "scm: %s is not a regular file of the database's owner; not used\n",
                    path.c_str());
        }
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        *foreign = true;
        fprintf(stderr, "scm: %s is not a regular file of the database's owner; not used\n",
                path.c_str());
        errno = EACCES;
        return -1;
    }
    return fd;
}

std::string user_base() {
    const char *xdg = getenv("XDG_STATE_HOME");
    if (xdg != nullptr && xdg[0] == '/') return xdg;
    const char *home = getenv("HOME");
    std::string h;
    if (home != nullptr && home[0] == '/') {
        h = home;
    } else if (const passwd *pw = getpwuid(geteuid()); pw != nullptr && pw->pw_dir != nullptr) {
        h = pw->pw_dir;
    }
    if (h.empty()) return {};
    return h + "/.local/state";
}

} // namespace

std::string default_database_path() {
    // One database for the machine, as the real platform has: a service
    // root created is found again by every administrator.
    if (geteuid() == 0) return kSystemDatabase;
    std::string base = user_base();
    return base.empty() ? base : base + "/vdx-scm";
}

DWORD database_dir(std::string *dir) {
    std::string path;
    const char *env = getenv("SCM_DATABASE_DIR");
    if (env != nullptr && env[0] != '\0') {
        // A folder the user names is created, its parents are not: a typo
        // should fail rather than grow a tree somewhere unexpected.
        path = env;
        if (DWORD e = make_private_dir(path)) return e;
    } else {
        path = default_database_path();
        if (path.empty()) return ERROR_PATH_NOT_FOUND;
        for (size_t slash = path.find('/', 1); slash != std::string::npos;
             slash = path.find('/', slash + 1))
            if (DWORD e = make_private_dir(path.substr(0, slash))) return e;
        if (DWORD e = make_private_dir(path)) return e;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return errno_to_error(errno, win::HostCall::folder);
    if (!S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) return errno_to_error(errno);
    // Checked again where it really is, after any symlink on the way. A
    // folder that others may write to lets them plant records (a binary
    // path the owner will run) or swap the lock for a link.
    if (stat(resolved, &st) != 0) return errno_to_error(errno);
    if (st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        fprintf(stderr,
                "scm: the service database %s must be a folder of user %lu that no one else "
                "may write to\n",
                resolved, static_cast<unsigned long>(geteuid()));
        return ERROR_ACCESS_DENIED;
    }
    // Whoever may rename an entry of a folder above could swap the database
    // for another folder after this check and steer every later write and
    // delete there: only root and the owner may, or the folder is sticky.
    const std::string where = resolved;
    for (std::string above = where; above != "/";) {
        above.erase(above.rfind('/'));
        if (above.empty()) above.push_back('/'); // the root itself
        if (lstat(above.c_str(), &st) != 0) return errno_to_error(errno);
        bool owner_ok = st.st_uid == 0 || st.st_uid == geteuid();
        bool shared = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0;
        if (!owner_ok || shared) {
            fprintf(stderr,
                    "scm: the service database %s is inside %s, which a user other than root "
                    "or %lu may change\n",
                    where.c_str(), above.c_str(), static_cast<unsigned long>(geteuid()));
            return ERROR_ACCESS_DENIED;
        }
    }
    *dir = where;
    return 0;
}

namespace {

// The folder as it is now: its inode and change time, which every entry
// made, renamed or removed in it moves on, by whoever does it. (On a file
// system with coarse time stamps a change within the same clock tick as the
// last one leaves the change time as it was; the stat before it makes the
// kernels that can stamp finer do so.)
bool folder_stamp(const std::string &dir, char (&stamp)[96]) noexcept {
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0) return false;
    snprintf(stamp, sizeof stamp, "%s %llu %lld.%09ld\n", kIndexMark,
             static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_ctim.tv_sec),
             static_cast<long>(st.st_ctim.tv_nsec));
    return true;
}

// The stamp is written before the old text is cut off, so a crash in between
// leaves text that matches no folder: the next creation checks by scanning.
bool write_stamp(int fd, const char *stamp) noexcept {
    const size_t len = strlen(stamp);
    return pwrite(fd, stamp, len, 0) == static_cast<ssize_t>(len) &&
           ftruncate(fd, static_cast<off_t>(len)) == 0;
}

} // namespace

DatabaseLock::~DatabaseLock() {
    release();
}

DWORD DatabaseLock::acquire(const std::string &dir) {
    release();
    bool foreign = false;
    int fd = open_own_file(dir + "/" + kLockFile, O_RDWR | O_CREAT, 0600, &foreign);
    if (fd < 0) return foreign ? ERROR_ACCESS_DENIED : errno_to_error(errno);
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            int err = errno;
            close(fd);
            return errno_to_error(err);
        }
    }
    fd_ = fd;
    dir_ = dir;
    ssize_t n = pread(fd_, stamp_, sizeof stamp_ - 1, 0);
    stamp_[n > 0 ? n : 0] = '\0';
    char now[96];
    indexed_ = folder_stamp(dir_, now) && strcmp(now, stamp_) == 0;
    return 0;
}

DWORD DatabaseLock::mark_indexed() {
    // The claims are on disk already; a stamp lost in a crash only means
    // the index is checked by a scan once more.
    char now[96];
    if (fd_ < 0 || !folder_stamp(dir_, now)) return ERROR_INVALID_HANDLE;
    if (!write_stamp(fd_, now)) return errno_to_error(errno);
    memcpy(stamp_, now, sizeof now);
    indexed_ = true;
    return 0;
}

void DatabaseLock::forget_index() noexcept {
    if (fd_ >= 0 && stamp_[0] != '\0') write_stamp(fd_, "");
    stamp_[0] = '\0';
    indexed_ = false;
}

void DatabaseLock::release() noexcept {
    if (fd_ < 0) return;
    char now[96];
    // Only a folder that matched its stamp when this holder came: whatever
    // changed it since was done under the lock, by the calls that keep the
    // claims. Anything else stays unmatched until a scan has checked it.
    if (indexed_ && folder_stamp(dir_, now) && strcmp(now, stamp_) != 0) write_stamp(fd_, now);
    close(fd_); // drops the flock
    fd_ = -1;
    indexed_ = false;
}

namespace {

// Reads a file of the database the way load_record does: only a regular
// file of the folder's owner, never through a link.
LoadResult read_own(const std::string &path, std::string *text, DWORD *error,
                    bool *foreign = nullptr) {
    bool planted = false;
    int fd = open_own_file(path, O_RDONLY, 0, &planted);
    if (foreign != nullptr) *foreign = planted;
    if (fd < 0) {
        if (planted) {
            *error = kErrorInvalidData;
            return LoadResult::corrupt;
        }
        if (errno == ENOENT) return LoadResult::missing;
        *error = errno_to_error(errno);
        return LoadResult::failed;
    }
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            close(fd);
            *error = errno_to_error(err);
            return LoadResult::failed;
        }
        if (n == 0) break;
        text->append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return LoadResult::ok;
}

// The name a file is kept under while its replacement or removal is made
// durable; no file of the database ends in ".old", so it is no other file's
// temporary name.
std::string kept_name(const std::string &dir, const std::string &file) {
    return dir + "/" + kTempPrefix + file + ".old";
}

// Replaces dir/file atomically: temporary file, fsync, rename, fsync of the
// folder. Every writer holds the lock, so one temporary name per file is
// enough, and whatever a killed writer left under it goes with the next
// write of the same file. A failure leaves the folder as it was, also when
// only the fsync of the folder fails after the rename: the previous file,
// kept under a second name until then, is put back (or the new one removed),
// so a caller told of a failure never finds the change made. Should even
// that fail, the change stands and is reported done.
DWORD store_text(const std::string &dir, const std::string &file, const std::string &text) {
    const std::string path = dir + "/" + file, temp = dir + "/" + kTempPrefix + file;
    const std::string kept = kept_name(dir, file);
    for (const std::string *p : {&temp, &kept})
        if (unlink(p->c_str()) != 0 && errno != ENOENT) return errno_to_error(errno);
    int fd = open_file(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0) return errno_to_error(errno);
    DWORD err = 0;
    if (!write_all(fd, text) || sync_fd(fd) != 0) err = errno_to_error(errno);
    if (close(fd) != 0 && err == 0) err = errno_to_error(errno);
    bool had = false;
    if (err == 0) {
        if (link(path.c_str(), kept.c_str()) == 0)
            had = true;
        else if (errno != ENOENT)
            err = errno_to_error(errno);
    }
    if (err == 0) {
        if (rt_fault_hit(RT_FAULT_RENAME)) {
            errno = EIO;
            err = errno_to_error(errno);
        } else if (rename(temp.c_str(), path.c_str()) != 0) {
            err = errno_to_error(errno);
        }
    }
    if (err != 0) {
        unlink(temp.c_str());
        if (had) unlink(kept.c_str());
        return err;
    }
    err = sync_dir(dir);
    if (err != 0 && (had ? rename(kept.c_str(), path.c_str()) : unlink(path.c_str())) != 0)
        err = 0; // it could not be taken back
    if (had) unlink(kept.c_str());
    return err;
}

} // namespace

LoadResult load_record(const std::string &dir, const std::string &file, Record *rec, DWORD *error) {
    std::string path = dir + "/" + file;
    std::string text;
    if (LoadResult r = read_own(path, &text, error); r != LoadResult::ok) return r;
    std::string_view own_file = file;
    if (own_file.starts_with(kStopPrefix)) own_file.remove_prefix(strlen(kStopPrefix));
    if (!parse_record(text, rec) || record_file_name(rec->name) != own_file) {
        // Never drop or overwrite it: say so, and let the caller refuse.
        fprintf(stderr, "scm: service record %s cannot be read; left in place\n", path.c_str());
        *error = kErrorInvalidData;
        return LoadResult::corrupt;
    }
    return LoadResult::ok;
}

DWORD store_record(const std::string &dir, const std::string &file, const Record &rec) {
    return store_text(dir, file, format_record(rec));
}

std::string claim_file_name(std::string_view display_name) {
    std::string file = record_file_name(display_name);
    file.resize(file.size() - 4); // ".svc"
    return file + kClaimSuffix;
}

bool needs_claim(const Record &rec) noexcept {
    return !same_name(rec.display_name, rec.name);
}

LoadResult load_claim(const std::string &dir, const std::string &claim, std::string *owner,
                      DWORD *error, bool *foreign) {
    std::string text;
    if (LoadResult r = read_own(dir + "/" + claim, &text, error, foreign); r != LoadResult::ok)
        return r;
    constexpr std::string_view header = "vdx-scm-name 1\n";
    if (!text.starts_with(header) || !text.ends_with(".svc\n") || text.size() == header.size() ||
        text[header.size()] == '.' || text.find('/') != std::string::npos ||
        text.find('\n', header.size()) != text.size() - 1) {
        *error = kErrorInvalidData;
        return LoadResult::corrupt;
    }
    owner->assign(text, header.size(), text.size() - header.size() - 1);
    return LoadResult::ok;
}

void drop_claim(const std::string &dir, const std::string &claim) noexcept {
    unlink((dir + "/" + claim).c_str());
}

DWORD store_claim(const std::string &dir, const std::string &claim, const std::string &owner) {
    return store_text(dir, claim, "vdx-scm-name 1\n" + owner + "\n");
}

DWORD store_stop_record(const std::string &dir, const std::string &file, const Record &rec) {
    Record stopping = rec;
    stopping.state = RunState::stop_pending;
    return store_record(dir, kStopPrefix + file, stopping);
}

bool commit_stop_record(const std::string &dir, const std::string &file, const Record &rec) {
    Record prepared;
    DWORD err = 0;
    const std::string stop_file = kStopPrefix + file;
    if (load_record(dir, stop_file, &prepared, &err) != LoadResult::ok) return false;
    // Only a record that says exactly what a store would now write.
    Record stopping = rec;
    stopping.state = RunState::stop_pending;
    if (format_record(prepared) != format_record(stopping)) return false;
    if (rt_fault_hit(RT_FAULT_RENAME) ||
        rename((dir + "/" + stop_file).c_str(), (dir + "/" + file).c_str()) != 0)
        return false;
    sync_dir(dir);
    return true;
}

void drop_stop_record(const std::string &dir, const std::string &file) noexcept {
    unlink((dir + "/" + kStopPrefix + file).c_str());
}

DWORD remove_record(const std::string &dir, const std::string &file, const Record &rec) {
    // The record leaves under a second name first, so that it can come back
    // when its removal cannot be made durable: a failure is reported only
    // with the record in place.
    const std::string path = dir + "/" + file, kept = kept_name(dir, file);
    if (unlink(kept.c_str()) != 0 && errno != ENOENT) return errno_to_error(errno);
    if (rt_fault_hit(RT_FAULT_RENAME)) return errno_to_error(EIO);
    if (rename(path.c_str(), kept.c_str()) == 0) {
        if (DWORD e = sync_dir(dir); e != 0 && rename(kept.c_str(), path.c_str()) == 0) return e;
        unlink(kept.c_str());
    } else if (errno != ENOENT) {
        return errno_to_error(errno);
    }
    // What belonged to the record goes after it, without an fsync of its
    // own: a crash in between leaves a claim that names no record, which
    // proves nothing (a creation that meets it reads every record), or a
    // stop record or temporary file no call uses. A claim naming another
    // record is that record's.
    drop_stop_record(dir, file);
    unlink((dir + "/" + kTempPrefix + file).c_str()); // what a killed writer of it left
    if (needs_claim(rec)) {
        const std::string claim = claim_file_name(rec.display_name);
        std::string owner;
        DWORD ignored = 0;
        if (load_claim(dir, claim, &owner, &ignored) == LoadResult::ok && owner == file)
            drop_claim(dir, claim);
    }
    return 0;
}

DWORD scan_database(const std::string &dir, std::vector<ScanEntry> *entries, bool sweep,
                    std::vector<std::string> *claims) {
    entries->clear();
    if (claims != nullptr) claims->clear();
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return errno_to_error(errno);
    std::vector<std::string> names;
    while (const dirent *e = readdir(d))
        names.emplace_back(e->d_name);
    closedir(d);
    for (const std::string &name : names) {
        if (name.rfind(kTempPrefix, 0) == 0) {
            // Every writer holds the lock, and so do we: nobody owns this.
            if (sweep) unlink((dir + '/').append(name).c_str());
            continue;
        }
        if (claims != nullptr && ends_with(name, kClaimSuffix) && name[0] != '.')
            claims->push_back(name);
        if (!ends_with(name, ".svc") || name.rfind(kStopPrefix, 0) == 0) continue;
        ScanEntry entry;
        entry.file = name;
        DWORD err = 0;
        LoadResult r = load_record(dir, name, &entry.record, &err);
        if (r == LoadResult::missing) continue;
        if (r == LoadResult::failed) return err;
        entry.readable = r == LoadResult::ok;
        entries->push_back(std::move(entry));
    }
    return 0;
}

} // namespace scm
