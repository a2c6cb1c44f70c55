/* scm_internal.h - the pieces behind the service control manager calls: the
 * on-disk service database (scm_db.cpp), the records it holds
 * (scm_record.cpp) and the service processes (scm_proc.cpp). Private to
 * platform/ and its tests. */
#ifndef VDX_SCM_INTERNAL_H
#define VDX_SCM_INTERNAL_H

#include "winsvc.h"

#include <string>
#include <string_view>
#include <vector>

namespace scm {

/* Codes the database layer can produce beyond those win.h names. */
constexpr DWORD kErrorInvalidData = 13;      /* a record that does not parse */
constexpr DWORD kErrorWriteFault = 29;       /* I/O error while writing */
constexpr DWORD kErrorDiskFull = 112;        /* no space left */
constexpr DWORD kErrorProcessAborted = 1067; /* service ended without being asked */

constexpr size_t kMaxNameLength = 256;
constexpr size_t kMaxBinaryPathLength = 32767;
constexpr DWORD kMaxStartArgs = 1024;
constexpr size_t kMaxStartArgLength = 1023;

enum class RunState { stopped, running, stop_pending };

/* Identity of a started service process. start_ticks is field 22 of
 * /proc/<pid>/stat and boot_id the kernel's boot identifier: together with
 * the pid they name one process, so a recycled pid never passes for it. */
struct ProcessId {
    long pid = 0;
    unsigned long long start_ticks = 0;
    std::string boot_id;
};

struct Record {
    std::string id; /* random, new for every creation of the name */
    std::string name;
    std::string display_name;
    DWORD type = SERVICE_WIN32_OWN_PROCESS;
    DWORD start_type = SERVICE_DEMAND_START;
    DWORD error_control = SERVICE_ERROR_NORMAL;
    std::string binary_path;
    std::string account;
    RunState state = RunState::stopped;
    ProcessId process;
    DWORD exit_code = 0;
    bool marked_for_delete = false;
};

/* scm_record.cpp */
bool valid_service_name(const char *name) noexcept;
std::string fold_case(std::string_view text);
bool same_name(std::string_view a, std::string_view b) noexcept;
/* File name of a service's record: the lower-cased name plus ".svc" when that
 * is short and made of plain characters, else "~" and the SHA-256 of the
 * lower-cased name in hex, so any legal name maps to one legal file name. */
std::string record_file_name(std::string_view name);
std::string format_record(const Record &rec);
bool parse_record(std::string_view text, Record *rec);
std::string new_record_id();

/* scm_db.cpp. Functions returning DWORD give 0 or a GetLastError code. */
DWORD errno_to_error(int err) noexcept;
/* The database folder from SCM_DATABASE_DIR or the per-user default; created
 * private to the caller when missing, refused with 5 when someone else owns
 * it. */
DWORD database_dir(std::string *dir);

/* Exclusive lock of one database, released on destruction or process death. */
class DatabaseLock {
  public:
    DatabaseLock() = default;
    DatabaseLock(const DatabaseLock &) = delete;
    DatabaseLock &operator=(const DatabaseLock &) = delete;
    ~DatabaseLock();
    DWORD acquire(const std::string &dir);
    void release() noexcept;

  private:
    int fd_ = -1;
};

enum class LoadResult { ok, missing, corrupt, failed };
LoadResult load_record(const std::string &dir, const std::string &file, Record *rec, DWORD *error);
/* Replaces the record atomically: temporary file, fsync, rename, fsync of the
 * folder. On failure before the rename the previous record stays as it was. */
DWORD store_record(const std::string &dir, const std::string &file, const Record &rec);
DWORD remove_record(const std::string &dir, const std::string &file);

struct ScanEntry {
    std::string file;
    bool readable = false;
    Record record;
};
/* Every record of the database; also deletes temporary files that writers
 * killed mid-write left behind, which is safe only under the lock. */
DWORD scan_database(const std::string &dir, std::vector<ScanEntry> *entries);

/* scm_proc.cpp */
struct CommandLine {
    std::string image;
    std::vector<std::string> args; /* the command tail, split */
};
/* Reads a binary path the safe way: a quoted image path, or an unquoted one
 * up to the first blank; "\" in the image stands for "/". False when there
 * is no image or its quote is not closed. */
bool split_binary_path(std::string_view binary_path, CommandLine *cmd);
/* Starts the image detached, in a session of its own, with the service
 * argument vector in VDX_SERVICE_ARGC / VDX_SERVICE_ARG<n>. */
DWORD spawn_service(const CommandLine &cmd, const std::vector<std::string> &service_argv,
                    ProcessId *proc);
bool process_alive(const ProcessId &proc) noexcept;
/* Sends SIGTERM; false when the process is already gone. */
bool signal_stop(const ProcessId &proc) noexcept;
void kill_now(const ProcessId &proc) noexcept;
/* Waits up to ms milliseconds for the process to end; true once it has. */
bool wait_gone(const ProcessId &proc, int ms) noexcept;

} // namespace scm

#endif
