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

DWORD sync_dir(const std::string &dir) {
    int fd = open_file(dir, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return errno_to_error(errno);
    int rc = sync_fd(fd);
    int err = errno;
    close(fd);
    return rc == 0 ? 0 : errno_to_error(err);
}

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
    return 0;
}

void DatabaseLock::release() noexcept {
    if (fd_ >= 0) {
        close(fd_); // drops the flock
        fd_ = -1;
    }
}

LoadResult load_record(const std::string &dir, const std::string &file, Record *rec, DWORD *error) {
    std::string path = dir + "/" + file;
    bool foreign = false;
    int fd = open_own_file(path, O_RDONLY, 0, &foreign);
    if (fd < 0) {
        if (foreign) {
            *error = kErrorInvalidData;
            return LoadResult::corrupt;
        }
        if (errno == ENOENT) return LoadResult::missing;
        *error = errno_to_error(errno);
        return LoadResult::failed;
    }
    std::string text;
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
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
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
    static std::atomic<unsigned long> counter{0};
    std::string temp = dir + "/" + kTempPrefix + file + "-" + std::to_string(getpid()) + "-" +
                       std::to_string(++counter);
    int fd = open_file(temp, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return errno_to_error(errno);
    DWORD err = 0;
    if (!write_all(fd, format_record(rec)) || sync_fd(fd) != 0) err = errno_to_error(errno);
    if (close(fd) != 0 && err == 0) err = errno_to_error(errno);
    if (err == 0) {
        if (rt_fault_hit(RT_FAULT_RENAME)) {
            errno = EIO;
            err = errno_to_error(errno);
        } else if (rename(temp.c_str(), (dir + "/" + file).c_str()) != 0) {
            err = errno_to_error(errno);
        }
    }
    if (err != 0) {
        unlink(temp.c_str());
        return err;
    }
    return sync_dir(dir);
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

DWORD remove_record(const std::string &dir, const std::string &file) {
    drop_stop_record(dir, file);
    if (unlink((dir + "/" + file).c_str()) != 0 && errno != ENOENT) return errno_to_error(errno);
    return sync_dir(dir);
}

DWORD scan_database(const std::string &dir, std::vector<ScanEntry> *entries, bool sweep) {
    entries->clear();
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
